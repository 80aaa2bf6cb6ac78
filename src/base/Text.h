// Small text helpers shared by the file-name rules of the engine.
#pragma once

namespace vemora {

// Lower-cases the letters A to Z only; every other character, including every
// non-ASCII letter, is returned unchanged.
inline wchar_t ToLowerAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c;
}
inline char ToLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace vemora
