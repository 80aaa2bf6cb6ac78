// Small text helpers shared by the whole engine.
//
// BoundedSubtitleText keeps the part of a subtitle's text that the engine
// draws at most. ToLowerAscii changes the letters 'A' to 'Z' only; every other
// character, including every byte of a multibyte UTF-8 sequence and every
// non-ASCII wide character, is returned unchanged. That keeps byte offsets of
// a lower-cased UTF-8 string equal to those of the original. Pure functions,
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemora {

// The most text one subtitle draws: 1,024 characters in at most 64 lines.
// That is more than a picture of any size can show at the subtitle font
// (18 pixels per 240 rows, so a picture holds 13 lines), and it bounds the
// work of laying out and drawing one subtitle (a few milliseconds) whatever a
// file holds. Text beyond either bound is cut off.
inline constexpr size_t kMaxSubtitleTextChars = 1024;
inline constexpr size_t kMaxSubtitleTextLines = 64;

// The leading part of UTF-8 text that stays within maxChars characters and
// maxLines lines, cut at a character boundary (never inside a multibyte
// sequence) and before the line break that would open one line too many. A
// line ends at LF, at CR LF and at a lone CR. A byte that is not part of a
// valid sequence counts as one character, as the replacement character a
// decoder makes of it does; a stray continuation byte goes with the
// character before it.
inline std::string_view BoundedSubtitleText(std::string_view text,
                                            size_t maxChars = kMaxSubtitleTextChars,
                                            size_t maxLines = kMaxSubtitleTextLines) {
    size_t chars = 0;
    size_t lines = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if ((b & 0xC0) == 0x80) {
            continue;  // a continuation byte belongs to the character before it
        }
        const bool lineBreak =
            b == '\n' || (b == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
        if (lineBreak && ++lines > maxLines) {
            const bool crBefore = b == '\n' && i > 0 && text[i - 1] == '\r';
            return text.substr(0, crBefore ? i - 1 : i);
        }
        if (++chars > maxChars) {
            return text.substr(0, i);
        }
    }
    return text;
}

constexpr char ToLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr wchar_t ToLowerAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

inline std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ToLowerAscii(c);
    }
    return out;
}

inline std::wstring ToLowerAscii(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        c = ToLowerAscii(c);
    }
    return out;
}

}  // namespace vemora
