// Code pages and Unicode conversions.
//
// The engine's 8-bit text is UTF-8. This file turns the other encodings a
// subtitle file may use into UTF-8 and converts between UTF-8 and wchar_t
// (UTF-32 here) for the text renderer, and file names between the host's
// wide paths and the bytes the file system knows them by.
//
// Legacy 8-bit files are read in the code page that the user's locale implies,
// the way the original platform picks its ANSI code page. The locale is read
// from the environment (LC_ALL, then LC_CTYPE, then LANG: the order in which
// the C library resolves LC_CTYPE) without calling setlocale, so nothing
// process-wide changes and every conversion names its own code page.
//
// A file that is neither Unicode nor marked can also be recognised from its
// bytes: CharsetDetector asks uchardet, and names a character set only when
// the evidence is strong (see there).
//
// Everything here is a pure function except CodePageDecoder and
// CharsetDetector, which each own a converter or a detector and must be used
// by one thread at a time.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

struct uchardet;  // uchardet's detector handle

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

// The language of a locale name, lower case ("ko_KR.UTF-8" -> "ko"); empty
// for "C", "POSIX" and "".
std::string LocaleLanguage(std::string_view localeName);

// The iconv name of a code page ("CP936"), or nullptr for one we do not know.
const char* IconvNameForCodePage(int codePage);

// Appends the UTF-8 form of one code point; surrogates and values above
// U+10FFFF are written as U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

// Well-formed UTF-8 of the text: every ill-formed sequence is replaced by
// U+FFFD (one per maximal ill-formed subpart), everything else is kept.
std::string SanitizeUtf8(std::string_view text);

// True when text is well-formed UTF-8 and holds no NUL byte: then
// SanitizeUtf8 would return it unchanged. Fast on ASCII.
bool IsCleanUtf8(std::string_view text);

// UTF-8 to wchar_t (UTF-32); ill-formed sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);

// wchar_t (UTF-32) to UTF-8; values that are not characters become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// File names. A Linux file name is bytes, most often UTF-8 but not always: a
// name from an old archive or a FAT stick may be Latin-1 ("caf\xE9.mp4"). So
// that every name has a wide form, a byte that is not part of well-formed
// UTF-8 travels as the lone surrogate U+DC00 + byte (U+DC80..U+DCFF, one code
// point per byte), as Python's os.fsdecode does it. Text never holds lone
// surrogates, so nothing else is taken for such a byte.
inline constexpr char32_t kFileNameByteBase = 0xDC00;

// The wide form of a file name's bytes: well-formed UTF-8 decoded, every other
// byte as kFileNameByteBase + byte. FileNameToBytes gives the bytes back.
std::wstring FileNameToWide(std::string_view bytes);

// The bytes of the file a wide path names: U+DC80..U+DCFF as the byte they
// carry, every other character as UTF-8; surrogates outside that range and
// values above U+10FFFF become U+FFFD. For display, use WideToUtf8 instead:
// it shows a carried byte as U+FFFD and so always gives well-formed UTF-8.
std::string FileNameToBytes(std::wstring_view path);

// Decodes text in one legacy code page or character set to UTF-8 with iconv.
// Owns its iconv descriptor; not thread-safe, one user at a time.
class CodePageDecoder {
public:
    explicit CodePageDecoder(int codePage);
    // A character set by its iconv name ("CP1252", "GB18030", "KOI8-R").
    explicit CodePageDecoder(const std::string& iconvName);
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    // The code page given to the constructor; 0 for one made from a name.
    int GetCodePage() const { return codePage_; }
    const std::string& GetIconvName() const { return iconvName_; }

    // False when iconv offers no converter for the code page; Decode then
    // keeps ASCII and writes U+FFFD for every other byte.
    bool IsAvailable() const { return descriptor_ != kNoDescriptor; }

    // The UTF-8 form of bytes. A byte sequence the code page does not define
    // becomes U+FFFD and decoding goes on with the next byte.
    std::string Decode(std::string_view bytes);

    // The number of U+FFFD that Decode has written for undefined bytes since
    // the decoder was made.
    size_t ReplacementCount() const { return replacements_; }

private:
    static inline const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

    int codePage_ = 0;
    std::string iconvName_;
    iconv_t descriptor_ = kNoDescriptor;
    size_t replacements_ = 0;
};

// Recognises the character set of 8-bit text that is not UTF-8, with
// uchardet. Feed it the file's bytes (from the start, in pieces of any size)
// until Full, then ask Result once. Only the lines that hold a byte above 0x7F
// go to uchardet, up to kMaxBytes of them: they carry all the evidence (the
// index and time lines of a subtitle file carry none), and uchardet's time
// grows with what it is given.
//
// uchardet guesses from letter and byte-pair frequencies, and on a few words
// it guesses wildly (four French accents read as IBM852, eight GBK bytes as
// Greek). Result therefore names a character set only when the evidence is
// strong: at least kMinEvidenceBytes bytes above 0x7F, a character set iconv
// can decode, and the bytes decode in it without an undefined sequence.
// Otherwise it is empty and the caller keeps its own code page.
//
// Owns one uchardet handle; one thread at a time.
class CharsetDetector {
public:
    static constexpr size_t kMaxBytes = 16 * 1024;
    static constexpr size_t kMinEvidenceBytes = 16;

    CharsetDetector();
    ~CharsetDetector();
    CharsetDetector(const CharsetDetector&) = delete;
    CharsetDetector& operator=(const CharsetDetector&) = delete;

    void Feed(const uint8_t* bytes, size_t n);
    // True once kMaxBytes of lines have been taken: more adds nothing.
    bool Full() const { return full_; }
    // The iconv name to decode the text with ("CP1252", "CP949", "GB18030",
    // "ISO-8859-2"), or empty when the evidence is not strong. Windows code
    // pages are preferred to the standards they extend: ISO-8859-1 is read as
    // CP1252, EUC-KR as CP949, Shift_JIS as CP932, Big5 as CP950.
    std::string Result();

private:
    // Hands one whole line (its LF included) to uchardet when it holds a byte
    // above 0x7F.
    void TakeLine(std::string_view line);

    ::uchardet* detector_;
    std::string sample_;  // the lines taken, up to kMaxBytes
    std::string line_;    // a line cut by the end of a piece
    size_t highBytes_ = 0;
    bool full_ = false;
};

}  // namespace vemora
