// Small text helpers shared by the whole engine.
//
// ToLowerAscii changes the letters 'A' to 'Z' only; every other character,
// including every byte of a multibyte UTF-8 sequence and every non-ASCII wide
// character, is returned unchanged. That keeps byte offsets of a lower-cased
// UTF-8 string equal to those of the original. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace vemora {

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
