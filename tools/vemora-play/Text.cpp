/*
 * Decodes file-name bytes into wide characters, encodes wide characters as UTF-8, and builds
 * display text and JSON literals on top of the two. FileNameToWide asks WellFormedLength for one
 * sequence at a time and keeps a byte that does not decode as a lone surrogate. WideToUtf8 passes
 * each character to AppendUtf8, which turns such surrogates into U+FFFD. ShownText chains both
 * directions, and JsonString escapes what ShownText returns, so neither has to validate its input
 * itself.
 */
#include "Text.h"

#include <cstdint>
#include <cstdio>

namespace vplay {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// A file name's byte that is not part of well-formed UTF-8 travels as this +
// the byte, as vemora.h documents.
constexpr uint32_t kFileNameByteBase = 0xDC00;

bool IsScalar(uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (!IsScalar(cp)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example, U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence that starts at text[i], with
// its code point; 0 when none does (an ill-formed sequence, or one cut by the
// end of the text).
size_t WellFormedLength(std::string_view text, size_t i, uint32_t* cp) {
    // The caller must pass i < text.size(); *cp is written only when the result is not 0.
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        // Each later byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (c & 0x3F);
    }
    *cp = value;
    return length;
}

}  // namespace

std::wstring FileNameToWide(std::string_view bytes) {
    std::wstring out;
    // Each step consumes at least one byte and appends one character, so this is enough room.
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        uint32_t cp = 0;
        if (const size_t length = WellFormedLength(bytes, i, &cp); length > 0) {
            out += static_cast<wchar_t>(cp);
            i += length;
        } else {
            // A byte no well-formed sequence starts with: carried on its own.
            out += static_cast<wchar_t>(kFileNameByteBase + static_cast<unsigned char>(bytes[i]));
            // Moving on by one byte lets the next one be tried as a start: E2 82 41 becomes
            // U+DCE2, U+DC82, 'A'.
            ++i;
        }
    }
    return out;
}

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        AppendUtf8(out, static_cast<uint32_t>(c));
    }
    return out;
}

std::string ShownText(std::string_view bytes) {
    // A stray 0xFF travels as U+DCFF, which is no scalar, and so ends up as U+FFFD.
    return WideToUtf8(FileNameToWide(bytes));
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : ShownText(text)) {
        // Where char is signed, bytes from 0x80 up are negative; unsigned, they stay clear of the
        // control-character test below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A path that ends in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vplay
