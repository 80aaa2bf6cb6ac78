// The SubStation Alpha codes that plain subtitle text honours, written once
// for the two cleaners that read them: the file reader's CleanAssText (UTF-8)
// and the embedded-track cleaner StripAssOverrides (wide text).
//
//   \N, \n        a line break
//   \h            a non-breaking space
//   {\an1}-{\an9} the alignment on the numeric keypad (1-3 bottom, 4-6 middle,
//                 7-9 top); the legacy {\a1}-{\a11} is mapped onto it
//   {\p1} ... {\p0}  drawing commands: with any non-zero level the text that
//                 follows is a shape, not words, up to a block with \p0
//
// Every other code of an override block is ignored, and so is its block.
// Templates over the character type; pure functions, any thread.
#pragma once

#include <cstddef>

namespace vemora {

// What a backslash followed by a letter stands for outside override blocks.
enum class AssEscape { None, LineBreak, HardSpace };

template <typename CharT>
constexpr AssEscape AssEscapeFor(CharT letter) {
    if (letter == CharT('N') || letter == CharT('n')) {
        return AssEscape::LineBreak;
    }
    if (letter == CharT('h')) {
        return AssEscape::HardSpace;
    }
    return AssEscape::None;
}

// The code point \h stands for.
inline constexpr char32_t kAssHardSpace = 0x00A0;

// What one override block (the text between its braces) sets.
struct AssBlockTags {
    // Numeric-keypad alignment of the block's first \an or \a tag; 0 when it
    // has none.
    int alignment = 0;
    // The level of the block's last \p tag; -1 when it has none.
    int drawingLevel = -1;
};

namespace ass_detail {

template <typename CharT>
constexpr bool IsDigit(CharT c) {
    return c >= CharT('0') && c <= CharT('9');
}

// The digits at p (at most a few, so no overflow); p moves past them. -1
// without a digit.
template <typename CharT>
constexpr int ReadSmallNumber(const CharT*& p, const CharT* end) {
    if (p >= end || !IsDigit(*p)) {
        return -1;
    }
    int value = 0;
    while (p < end && IsDigit(*p)) {
        if (value < 1000) {
            value = value * 10 + static_cast<int>(*p - CharT('0'));
        }
        ++p;
    }
    return value;
}

// The legacy alignment values: 1-3 bottom, 5-7 top, 9-11 middle, left to
// right in each row.
constexpr int KeypadFromLegacyAlignment(int legacy) {
    if (legacy >= 1 && legacy <= 3) {
        return legacy;
    }
    if (legacy >= 5 && legacy <= 7) {
        return legacy + 2;
    }
    if (legacy >= 9 && legacy <= 11) {
        return legacy - 5;
    }
    return 0;
}

}  // namespace ass_detail

// Reads the tags of one override block, [begin, end) being the text between
// its braces.
template <typename CharT>
constexpr AssBlockTags ReadAssBlockTags(const CharT* begin, const CharT* end) {
    AssBlockTags tags;
    const CharT* p = begin;
    while (p < end) {
        if (*p != CharT('\\')) {
            ++p;
            continue;
        }
        ++p;
        if (p + 1 < end && p[0] == CharT('a') && p[1] == CharT('n')) {
            const CharT* digits = p + 2;
            const int value = ass_detail::ReadSmallNumber(digits, end);
            if (tags.alignment == 0 && value >= 1 && value <= 9) {
                tags.alignment = value;
            }
            p = digits;
        } else if (p < end && p[0] == CharT('a')) {
            const CharT* digits = p + 1;  // \alpha and the like have no digit here
            const int value = ass_detail::ReadSmallNumber(digits, end);
            if (tags.alignment == 0 && value > 0) {
                tags.alignment = ass_detail::KeypadFromLegacyAlignment(value);
            }
            p = digits;
        } else if (p < end && p[0] == CharT('p')) {
            const CharT* digits = p + 1;  // \pos and \pbo have no digit here
            const int value = ass_detail::ReadSmallNumber(digits, end);
            if (value >= 0) {
                tags.drawingLevel = value;
            }
            p = digits;
        }
    }
    return tags;
}

}  // namespace vemora
