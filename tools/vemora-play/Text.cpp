/*
 * Converts text between UTF-8 and wide characters, escapes it for JSON and cuts file names out of
 * paths. Both conversions put U+FFFD in place of bad input and carry on, so callers get no error
 * to handle. They share IsScalar as the test of a code point: decoding applies it after assembling
 * the bytes, encoding before splitting the value. JSON escaping works byte by byte without
 * decoding.
 */
#include "Text.h"

#include <cstdint>
#include <cstdio>

namespace vplay {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// The value's size picks one to four bytes; each byte after the first carries six bits. 0x20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (!IsScalar(cp)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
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

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int extra = 0;
        uint32_t cp = lead;
        // Smallest code point that needs this length. It rejects overlong forms: C0 80 decodes to
        // 0, below 0x80, and becomes one U+FFFD.
        uint32_t min = 0;
        if (lead < 0x80) {
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
            min = 0x10000;
        } else {
            // A stray continuation byte (0x80 to 0xBF) or one from 0xF8 up cannot start a
            // sequence, so it is replaced alone.
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= utf8.size() || (static_cast<unsigned char>(utf8[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[j]) & 0x3F);
        }
        if (!ok || cp < min || !IsScalar(cp)) {
            out += static_cast<wchar_t>(kReplacement);
            // The byte that broke the sequence is not skipped: E2 82 41 gives U+FFFD, then 'A'.
            i = j;  // resynchronise after the bytes examined
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i = j;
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

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8) {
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
                // Tested on the unsigned value: where char is signed, bytes from 0x80 up would be
                // negative and get escaped, breaking multi-byte characters.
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
    // Without a slash the whole path is the name; a path ending in a slash gives an empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vplay
