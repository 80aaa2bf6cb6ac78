// Code pages and Unicode conversions.
//
// The engine's 8-bit text is UTF-8. This file turns the other encodings a
// subtitle file may use into UTF-8 and converts between UTF-8 and wchar_t
// (UTF-32 here) for paths and for the text renderer.
//
// Legacy 8-bit files are read in the code page that the user's locale implies,
// the way the original platform picks its ANSI code page. The locale is read
// from the environment (LC_ALL, then LC_CTYPE, then LANG: the order in which
// the C library resolves LC_CTYPE) without calling setlocale, so nothing
// process-wide changes and every conversion names its own code page.
//
// Everything here is a pure function except CodePageDecoder, which owns one
// iconv descriptor and must be used by one thread at a time.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vemora {

// Windows code page numbers, as the engine names legacy code pages.
enum CodePage : int {
    kCodePageThai = 874,
    kCodePageJapanese = 932,
    kCodePageSimplifiedChinese = 936,
    kCodePageKorean = 949,
    kCodePageTraditionalChinese = 950,
    kCodePageCentralEuropean = 1250,
    kCodePageCyrillic = 1251,
    kCodePageWestern = 1252,
    kCodePageGreek = 1253,
    kCodePageTurkish = 1254,
    kCodePageHebrew = 1255,
    kCodePageArabic = 1256,
    kCodePageBaltic = 1257,
    kCodePageVietnamese = 1258,
};

// The code page used when the locale names none (C, POSIX or unset): the
// code page of the engine's home platform.
inline constexpr int kDefaultLegacyCodePage = kCodePageSimplifiedChinese;

// The locale name that governs character handling: the first non-empty of
// the LC_ALL, LC_CTYPE and LANG environment variables; empty when all are unset.
std::string LocaleNameFromEnvironment();

// The legacy code page for a locale name of the form
// language[_territory][.codeset][@modifier], e.g. "zh_CN.UTF-8" -> 936,
// "ru_RU" -> 1251, "de_DE@euro" -> 1252. "C", "POSIX" and "" give
// kDefaultLegacyCodePage.
int LegacyCodePageForLocale(std::string_view localeName);

// LegacyCodePageForLocale(LocaleNameFromEnvironment()).
int SystemLegacyCodePage();

// The iconv name of a code page ("CP936"), or nullptr for one we do not know.
const char* IconvNameForCodePage(int codePage);

// Appends the UTF-8 form of one code point; surrogates and values above
// U+10FFFF are written as U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

// Well-formed UTF-8 of the text: every ill-formed sequence is replaced by
// U+FFFD (one per maximal ill-formed subpart), everything else is kept.
std::string SanitizeUtf8(std::string_view text);

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD. Nothing is
// dropped: every character of Unicode has a UTF-8 form.
std::string Utf16ToUtf8(std::u16string_view units);

// UTF-8 to wchar_t (UTF-32); ill-formed sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);

// wchar_t (UTF-32) to UTF-8; values that are not characters become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// Decodes text in one legacy code page to UTF-8 with iconv.
// Owns its iconv descriptor; not thread-safe, one user at a time.
class CodePageDecoder {
public:
    explicit CodePageDecoder(int codePage);
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    int GetCodePage() const { return codePage_; }

    // False when iconv offers no converter for the code page; Decode then
    // keeps ASCII and writes U+FFFD for every other byte.
    bool IsAvailable() const { return descriptor_ != kNoDescriptor; }

    // The UTF-8 form of bytes. A byte sequence the code page does not define
    // becomes U+FFFD and decoding goes on with the next byte.
    std::string Decode(std::string_view bytes);

private:
    static inline const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

    int codePage_;
    iconv_t descriptor_ = kNoDescriptor;
};

}  // namespace vemora
