// The small scanning tools every subtitle parser uses: character classes,
// case-blind matching and the one decimal scanner, over 8-bit (UTF-8) text.
//
// Everything looks at bytes only: a UTF-8 sequence never contains an ASCII
// byte, so matching ASCII words and digits inside UTF-8 text is exact. Every
// look-up beyond the end of the text matches nothing. Pure functions, any
// thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/Text.h"

namespace vemora {

// The white space of the C locale: space, tab, LF, VT, FF, CR.
constexpr bool IsSpace(char c) {
    // '\t' '\n' '\v' '\f' '\r' are 9 to 13.
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The character at i, or '\0' beyond the end.
constexpr char CharAt(std::string_view text, size_t i) {
    return i < text.size() ? text[i] : '\0';
}

// True when text continues at i with word, the letters A-Z of text taken in
// lower case. word is written in lower case.
constexpr bool MatchesAt(std::string_view text, size_t i, std::string_view word) {
    if (i > text.size() || text.size() - i < word.size()) {
        return false;
    }
    for (size_t k = 0; k < word.size(); ++k) {
        if (ToLowerAscii(text[i + k]) != word[k]) {
            return false;
        }
    }
    return true;
}

// Eight bytes from p as one word whose low byte is p[0], whatever the
// machine's byte order: the word-at-a-time searches below rely on it.
inline uint64_t LoadWordLowFirst(const void* p) {
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof(word));
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// Marks the zero bytes of a word (the top bit of each); above a real zero a
// byte may be marked by the borrow, so only the lowest mark is sure.
constexpr uint64_t MarkZeroBytes(uint64_t word) {
    constexpr uint64_t kLowBits = 0x0101010101010101ull;
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    return (word - kLowBits) & ~word & kHighBits;
}

// The index of the lowest marked byte of a non-zero mark.
constexpr size_t LowestMarkedByte(uint64_t marks) {
    return static_cast<size_t>(std::countr_zero(marks)) / 8;
}

// The position of the first c in text at or after from; npos when none.
// Eight bytes a step without a library call: subtitle lines are short, and a
// call per search costs more than the search.
inline size_t FindByte(std::string_view text, char c, size_t from = 0) {
    const uint64_t pattern = 0x0101010101010101ull * static_cast<uint8_t>(c);
    size_t i = from;
    for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
        // A byte equal to c is 0 after the xor.
        const uint64_t marks = MarkZeroBytes(LoadWordLowFirst(text.data() + i) ^ pattern);
        if (marks != 0) {
            return i + LowestMarkedByte(marks);
        }
    }
    for (; i < text.size(); ++i) {
        if (text[i] == c) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The position of the first occurrence of word (lower case) in text at or
// after from, letters compared without case; npos when there is none.
constexpr size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0) {
    if (word.empty()) {
        return from <= text.size() ? from : std::string_view::npos;
    }
    for (size_t i = from; i + word.size() <= text.size(); ++i) {
        if (ToLowerAscii(text[i]) == word[0] && MatchesAt(text, i, word)) {
            return i;
        }
    }
    return std::string_view::npos;
}

constexpr void SkipSpace(std::string_view s, size_t& i) {
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
}

// The text without white space at either end.
constexpr std::string_view TrimSpace(std::string_view s) {
    size_t begin = 0;
    SkipSpace(s, begin);
    size_t end = s.size();
    while (end > begin && IsSpace(s[end - 1])) {
        --end;
    }
    return s.substr(begin, end - begin);
}

constexpr bool IsBlank(std::string_view s) {
    return TrimSpace(s).empty();
}

// A decimal integer at i in the manner of sscanf's %d: optional white space,
// an optional sign, then at least one digit; i ends after the last digit. The
// value saturates at the 32-bit range instead of overflowing. Returns false,
// with i and value left alone, when no digit comes.
constexpr bool ScanDecimal(std::string_view s, size_t& i, int64_t& value) {
    size_t k = i;
    SkipSpace(s, k);
    bool negative = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) {
        negative = s[k] == '-';
        ++k;
    }
    if (k >= s.size() || !IsDigit(s[k])) {
        return false;
    }
    constexpr int64_t kCap = std::numeric_limits<int32_t>::max();
    int64_t v = 0;
    while (k < s.size() && IsDigit(s[k])) {
        v = std::min<int64_t>(v * 10 + (s[k] - '0'), kCap);
        ++k;
    }
    i = k;
    value = negative ? -v : v;
    return true;
}

// ScanDecimal from the start of s; 0 when s holds no number there.
constexpr int64_t DecimalOrZero(std::string_view s) {
    size_t i = 0;
    int64_t value = 0;
    return ScanDecimal(s, i, value) ? value : 0;
}

// Counts the digits at i and moves i past them.
constexpr size_t SkipDigits(std::string_view s, size_t& i) {
    const size_t start = i;
    while (i < s.size() && IsDigit(s[i])) {
        ++i;
    }
    return i - start;
}

}  // namespace vemora
