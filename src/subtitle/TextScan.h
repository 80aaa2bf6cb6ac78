// The small scanning tools every subtitle parser uses: character classes,
// case-blind matching and the one decimal scanner, over 8-bit (UTF-8) text.
//
// Everything looks at bytes only: a UTF-8 sequence never contains an ASCII
// byte, so matching ASCII words and digits inside UTF-8 text is exact. Every
// look-up beyond the end of the text matches nothing. Pure functions, any
// thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/Text.h"

namespace vemora {

// The white space of the C locale: space, tab, LF, VT, FF, CR.
constexpr bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
