#include "platform/CodePage.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Text.h"

namespace vemora {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr size_t kDecodeChunkBytes = 4096;
// A detected character set may leave one byte in this many undefined.
constexpr size_t kUndefinedBytesPerCleanByte = 100;

// Locale languages grouped by the ANSI code page Windows gives them.
struct LanguageCodePage {
    // Written in lower case, because the locale name is lowered before the comparison.
    const char* language;
    int codePage;
};

// Languages absent here get the Western page. Chinese is absent because its page depends on the
// territory, and the entries for "sr" and "uz" hold only for their default script;
// LegacyCodePageForLocale handles these cases before it searches the table.
constexpr LanguageCodePage kLanguageCodePages[] = {
    {"ja", kCodePageJapanese},
    {"ko", kCodePageKorean},
    {"th", kCodePageThai},
    {"vi", kCodePageVietnamese},
    {"el", kCodePageGreek},
    {"tr", kCodePageTurkish},
    {"az", kCodePageTurkish},
    {"uz", kCodePageTurkish},
    {"he", kCodePageHebrew},
    {"iw", kCodePageHebrew},
    {"yi", kCodePageHebrew},
    {"ar", kCodePageArabic},
    {"fa", kCodePageArabic},
    {"ur", kCodePageArabic},
    {"ps", kCodePageArabic},
    {"ug", kCodePageArabic},
    {"ckb", kCodePageArabic},
    {"lt", kCodePageBaltic},
    {"lv", kCodePageBaltic},
    {"et", kCodePageBaltic},
    {"ru", kCodePageCyrillic},
    {"uk", kCodePageCyrillic},
    {"be", kCodePageCyrillic},
    {"bg", kCodePageCyrillic},
    {"mk", kCodePageCyrillic},
    {"sr", kCodePageCyrillic},
    {"kk", kCodePageCyrillic},
    {"ky", kCodePageCyrillic},
    {"tt", kCodePageCyrillic},
    {"mn", kCodePageCyrillic},
    {"ba", kCodePageCyrillic},
    {"tg", kCodePageCyrillic},
    {"sah", kCodePageCyrillic},
    {"cv", kCodePageCyrillic},
    {"os", kCodePageCyrillic},
    {"pl", kCodePageCentralEuropean},
    {"cs", kCodePageCentralEuropean},
    {"sk", kCodePageCentralEuropean},
    {"hu", kCodePageCentralEuropean},
    {"sl", kCodePageCentralEuropean},
    {"hr", kCodePageCentralEuropean},
    {"ro", kCodePageCentralEuropean},
    {"sq", kCodePageCentralEuropean},
    {"bs", kCodePageCentralEuropean},
    {"hsb", kCodePageCentralEuropean},
    {"dsb", kCodePageCentralEuropean},
};

struct CodePageName {
    int codePage;
    const char* iconvName;
};

// A code page without an entry has no iconv name, and a CodePageDecoder built for it can keep only
// ASCII.
constexpr CodePageName kCodePageNames[] = {
    {kCodePageThai, "CP874"},
    {kCodePageJapanese, "CP932"},
    {kCodePageSimplifiedChinese, "CP936"},
    {kCodePageKorean, "CP949"},
    {kCodePageTraditionalChinese, "CP950"},
    {kCodePageCentralEuropean, "CP1250"},
    {kCodePageCyrillic, "CP1251"},
    {kCodePageWestern, "CP1252"},
    {kCodePageGreek, "CP1253"},
    {kCodePageTurkish, "CP1254"},
    {kCodePageHebrew, "CP1255"},
    {kCodePageArabic, "CP1256"},
    {kCodePageBaltic, "CP1257"},
    {kCodePageVietnamese, "CP1258"},
};

// Decodes one UTF-8 sequence at text[0]. Returns the code point, or
// kReplacement for an ill-formed sequence; consumed is the number of bytes
// taken (at least 1: the maximal subpart of an ill-formed sequence).
char32_t DecodeUtf8(const unsigned char* text, size_t length, size_t& consumed) {
    // The first byte is read unchecked, so callers must pass a length of at least 1.
    const unsigned char lead = text[0];
    consumed = 1;
    if (lead < 0x80) {
        return lead;
    }
    size_t need = 0;
    char32_t value = 0;
    // These bounds apply to the second byte only. They are narrowed for four lead bytes, where
    // part of the usual range would encode a forbidden value.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII. Like stray
    // continuation bytes and F5 to FF, they end in the replacement below with one byte consumed.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return kReplacement;
    }
    for (size_t k = 1; k <= need; ++k) {
        // The text ends inside the sequence. consumed already covers the valid bytes, so E2 82 at
        // the end yields one replacement, not two.
        if (k >= length) {
            return kReplacement;
        }
        const unsigned char c = text[k];
        const unsigned char lo = (k == 1) ? low : 0x80;
        const unsigned char hi = (k == 1) ? high : 0xBF;
        // The offending byte is not consumed, as it may begin a character of its own: in E2 41 the
        // letter A survives.
        if (c < lo || c > hi) {
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        value = (value << 6) | (c & 0x3F);
        consumed = k + 1;
    }
    return value;
}

// uchardet's names for standards that a Windows code page extends, and the
// code page to read them with.
struct CharsetAlias {
    // Compared exactly, including case, with the name uchardet returns.
    const char* detected;
    const char* decodeAs;
};

constexpr CharsetAlias kCharsetAliases[] = {
    {"ISO-8859-1", "CP1252"},   {"WINDOWS-1252", "CP1252"}, {"EUC-KR", "CP949"},
    {"UHC", "CP949"},           {"SHIFT_JIS", "CP932"},     {"BIG5", "CP950"},
    {"TIS-620", "CP874"},       {"ISO-8859-11", "CP874"},   {"WINDOWS-1250", "CP1250"},
    {"WINDOWS-1251", "CP1251"}, {"WINDOWS-1253", "CP1253"}, {"WINDOWS-1254", "CP1254"},
    {"WINDOWS-1255", "CP1255"}, {"WINDOWS-1256", "CP1256"}, {"WINDOWS-1257", "CP1257"},
    {"WINDOWS-1258", "CP1258"},
};

// Answers of uchardet that say the text is not 8-bit at all: Unicode is
// recognised before the detector is asked, so these are mistakes here.
bool IsUnicodeOrAscii(std::string_view name) {
    // substr shortens its count for a short name, so names of any length can be tested this way.
    return name == "ASCII" || name.substr(0, 3) == "UTF" || name.substr(0, 4) == "UCS-" ||
           name.substr(0, 12) == "X-ISO-10646-";
}

bool IsUnset(const char* value) {
    // POSIX treats an empty locale variable like one that is not set.
    return value == nullptr || value[0] == '\0';
}

}  // namespace

std::string LocaleNameFromEnvironment() {
    // getenv is safe here: the engine never changes its environment.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!IsUnset(value)) {
            return value;
        }
    }
    return {};
}

int LegacyCodePageForLocale(std::string_view localeName) {
    // The views taken below point into this string, so it has to outlive them. "sr_RS.UTF-8@latin"
    // splits into language "sr", territory "rs" and modifier "latin".
    const std::string name = ToLowerAscii(localeName);
    const size_t languageEnd = name.find_first_of("_.@");
    const std::string_view language = std::string_view(name).substr(0, languageEnd);
    // These names carry no language, so the default applies instead of the Western fallback at the
    // end.
    if (language.empty() || language == "c" || language == "posix") {
        return kDefaultLegacyCodePage;
    }
    std::string_view territory;
    // Only an underscore introduces a territory; in "zh.UTF-8" the part after the dot is the
    // character set.
    if (languageEnd != std::string::npos && name[languageEnd] == '_') {
        const size_t territoryEnd = name.find_first_of(".@", languageEnd + 1);
        // The count leaves out the underscore: in "zh_tw.big5" it is 5 - 2 - 1 = 2.
        territory = std::string_view(name).substr(
            languageEnd + 1,
            territoryEnd == std::string::npos ? std::string::npos : territoryEnd - languageEnd - 1);
    }
    const size_t at = name.find('@');
    const std::string_view modifier =
        at == std::string::npos ? std::string_view() : std::string_view(name).substr(at + 1);

    // Taiwan, Hong Kong and Macau write traditional characters. Any other territory, or none,
    // means simplified.
    if (language == "zh") {
        if (territory == "tw" || territory == "hk" || territory == "mo") {
            return kCodePageTraditionalChinese;
        }
        return kCodePageSimplifiedChinese;
    }
    // Has to come before the table search, which would answer Cyrillic for "sr" whatever the
    // modifier says. The same goes for "uz", listed there as Turkish.
    if (language == "sr" && modifier == "latin") {
        return kCodePageCentralEuropean;
    }
    if (language == "uz" && modifier == "cyrillic") {
        return kCodePageCyrillic;
    }
    for (const LanguageCodePage& entry : kLanguageCodePages) {
        if (language == entry.language) {
            return entry.codePage;
        }
    }
    return kCodePageWestern;
}

int SystemLegacyCodePage() {
    // The environment is read again on each call; nothing is cached here.
    return LegacyCodePageForLocale(LocaleNameFromEnvironment());
}

std::string LocaleLanguage(std::string_view localeName) {
    const std::string name = ToLowerAscii(localeName);
    // Without a separator find_first_of returns npos and the whole name is kept. "pt_BR.UTF-8"
    // gives "pt".
    const std::string language = name.substr(0, name.find_first_of("_.@"));
    if (language == "c" || language == "posix") {
        return {};
    }
    return language;
}

const char* IconvNameForCodePage(int codePage) {
    for (const CodePageName& entry : kCodePageNames) {
        if (entry.codePage == codePage) {
            return entry.iconvName;
        }
    }
    // Null tells the CodePageDecoder constructor not to open a converter.
    return nullptr;
}

void AppendUtf8(std::string& out, char32_t cp) {
    // Replacing these values first means that whatever is appended is well-formed UTF-8.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > kMaxCodePoint) {
        cp = kReplacement;
    }
    // The thresholds are the largest values that 7, 11 and 16 payload bits can hold, plus one.
    // U+20AC takes the three-byte branch and becomes E2 82 AC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string SanitizeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        size_t consumed = 0;
        const char32_t cp = DecodeUtf8(bytes + i, text.size() - i, consumed);
        // A genuine U+FFFD in the text also takes this branch; encoding it again gives the same
        // three bytes, so nothing is lost.
        if (cp == kReplacement) {
            AppendUtf8(out, kReplacement);
        } else {
            out.append(text.substr(i, consumed));
        }
        i += consumed;
    }
    return out;
}

// Stricter than well-formedness alone, since a NUL byte also makes the answer false. Empty text
// gives true.
bool IsCleanUtf8(std::string_view text) {
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    constexpr uint64_t kLowBits = 0x0101010101010101ull;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    auto continuation = [p](size_t k) { return (p[k] & 0xC0) == 0x80; };
    size_t i = 0;
    // The same well-formedness as DecodeUtf8, written out for speed: this runs
    // over every line of every UTF-8 file.
    while (i < n) {
        if (n - i >= sizeof(uint64_t)) {
            uint64_t word = 0;
            // memcpy allows the load at any alignment.
            std::memcpy(&word, p + i, sizeof(word));
            // Subtracting 1 from a zero byte borrows into its high bit, and ~word drops bytes
            // whose high bit was already set. 00 becomes FF and leaves 80, while 41 becomes 40 and
            // leaves 0. A word that fails the test is looked at byte by byte, which finds the
            // exact cause.
            const bool hasZero = ((word - kLowBits) & ~word & kHighBits) != 0;
            if ((word & kHighBits) == 0 && !hasZero) {
                i += sizeof(word);  // eight ASCII characters, none of them NUL
                continue;
            }
        }
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            if (lead == 0) {
                return false;
            }
            ++i;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // The length is tested first, so that continuation does not read past the end.
            if (i + 1 >= n || !continuation(i + 1)) {
                return false;
            }
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (i + 2 >= n || !continuation(i + 2)) {
                return false;
            }
            const unsigned char second = p[i + 1];
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
            const unsigned char high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
            if (second < low || second > high) {
                return false;
            }
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            // The second byte is not tested here because the narrower range check below includes
            // the continuation test.
            if (i + 3 >= n || !continuation(i + 2) || !continuation(i + 3)) {
                return false;
            }
            const unsigned char second = p[i + 1];
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
            if (second < low || second > high) {
                return false;
            }
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        size_t consumed = 0;
        // Writes one wide character per code point, which needs a 32-bit wchar_t as on Linux.
        // Ill-formed bytes arrive as U+FFFD.
        out.push_back(static_cast<wchar_t>(DecodeUtf8(bytes + i, text.size() - i, consumed)));
        i += consumed;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // Each wide character is taken as a whole code point. Surrogate pairs are not joined; each
        // half becomes U+FFFD.
        AppendUtf8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::wstring FileNameToWide(std::string_view bytes) {
    static constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
    std::wstring out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t consumed = 0;
        const char32_t cp = DecodeUtf8(data + i, bytes.size() - i, consumed);
        if (cp == kReplacement && bytes.substr(i, consumed) != kEncodedReplacement) {
            // An ill-formed part: each of its bytes (all 0x80 or above) on its own.
            for (size_t k = 0; k < consumed; ++k) {
                out.push_back(static_cast<wchar_t>(kFileNameByteBase + data[i + k]));
            }
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
        i += consumed;
    }
    return out;
}

std::string FileNameToBytes(std::wstring_view path) {
    std::string out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        const auto cp = static_cast<char32_t>(c);
        if (cp >= kFileNameByteBase + 0x80 && cp <= kFileNameByteBase + 0xFF) {
            out.push_back(static_cast<char>(cp - kFileNameByteBase));
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out;
}

CodePageDecoder::CodePageDecoder(int codePage) : codePage_(codePage) {
    // Without a name no converter is opened, and Decode then uses its ASCII fallback.
    if (const char* name = IconvNameForCodePage(codePage)) {
        iconvName_ = name;
        descriptor_ = iconv_open("UTF-8", name);
    }
}

// Takes a name directly, because the detector can find character sets for which there is no code
// page number here.
CodePageDecoder::CodePageDecoder(const std::string& iconvName) : iconvName_(iconvName) {
    if (!iconvName.empty()) {
        descriptor_ = iconv_open("UTF-8", iconvName.c_str());
    }
}

CodePageDecoder::~CodePageDecoder() {
    if (descriptor_ != kNoDescriptor) {
        iconv_close(descriptor_);
    }
}

std::string CodePageDecoder::Decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    if (descriptor_ == kNoDescriptor) {
        for (char c : bytes) {
            const bool ascii = static_cast<unsigned char>(c) < 0x80;
            AppendUtf8(out, ascii ? static_cast<char32_t>(c) : kReplacement);
            replacements_ += ascii ? 0 : 1;
        }
        return out;
    }
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);  // initial shift state
    char* in = const_cast<char*>(bytes.data());              // iconv does not write input
    size_t inLeft = bytes.size();
    char chunk[kDecodeChunkBytes];
    // Where the last undefined or cut sequence left the input. A converter
    // normally stops in front of such a sequence; glibc's CP949 stops behind
    // an undefined pair it has taken, possibly at the very end. So a sequence
    // gets its replacement character where the converter stops, and the byte
    // in front is skipped only when the next call stops at the same place.
    size_t stoppedAt = bytes.size() + 1;
    while (inLeft > 0) {
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        const size_t result = iconv(descriptor_, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk, outPtr - chunk);
        if (result != static_cast<size_t>(-1) || errno == E2BIG) {
            continue;  // all taken, or the chunk is full: go on with the next one
        }
        // EILSEQ (undefined sequence) or EINVAL (a sequence cut by the end).
        // What the converter holds back (CP1258 keeps a letter that a
        // combining mark may follow) is given out before the replacement.
        outPtr = chunk;
        outLeft = sizeof(chunk);
        iconv(descriptor_, nullptr, nullptr, &outPtr, &outLeft);
        out.append(chunk, outPtr - chunk);
        const size_t offset = static_cast<size_t>(in - bytes.data());
        if (offset == stoppedAt) {
            ++in;  // the converter stopped in front of it again: skip a byte
            --inLeft;
            stoppedAt = bytes.size() + 1;
            continue;
        }
        AppendUtf8(out, kReplacement);
        ++replacements_;
        stoppedAt = offset;
    }
    char* outPtr = chunk;
    size_t outLeft = sizeof(chunk);
    iconv(descriptor_, nullptr, nullptr, &outPtr, &outLeft);  // flush any pending state
    out.append(chunk, outPtr - chunk);
    return out;
}

}  // namespace vemora

namespace vemora {

// The pointer may be null when uchardet cannot allocate; the methods that use it check for that.
CharsetDetector::CharsetDetector() : detector_(uchardet_new()) {}

CharsetDetector::~CharsetDetector() {
    if (detector_ != nullptr) {
        uchardet_delete(detector_);
    }
}

// Cuts the input into lines for TakeLine, whatever the piece boundaries. After "ab" and then
// "c\nd", the line "abc\n" has been taken and "d" waits in line_. Once the sample is full the rest
// is ignored.
void CharsetDetector::Feed(const uint8_t* bytes, size_t n) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), n);
    size_t begin = 0;
    while (begin < text.size() && !full_) {
        const size_t lf = text.find('\n', begin);
        // The line break stays with its line, because Result looks for the last one in the sample.
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        const std::string_view piece = text.substr(begin, end - begin);
        begin = end;
        if (lf == std::string_view::npos) {
            // The rest of the line comes with the next piece; a line longer
            // than the sample could ever hold is taken as it stands.
            line_.append(piece);
            if (line_.size() >= kMaxBytes) {
                TakeLine(line_);
                line_.clear();
            }
        } else if (line_.empty()) {
            // A line that lies wholly within this piece is passed on without being copied into
            // line_.
            TakeLine(piece);
        } else {
            line_.append(piece);
            TakeLine(line_);
            line_.clear();
        }
    }
}

void CharsetDetector::TakeLine(std::string_view line) {
    size_t high = 0;
    for (char c : line) {
        high += static_cast<unsigned char>(c) >= 0x80 ? 1 : 0;
    }
    // Pure ASCII lines tell nothing about the character set and would only use up the sample.
    // Leaving them out lets the sample reach high bytes far into a file.
    if (high == 0) {
        return;
    }
    // Relies on the callers having checked full_, so that the sample is still below kMaxBytes and
    // the difference cannot wrap.
    line = line.substr(0, kMaxBytes - sample_.size());
    full_ = sample_.size() + line.size() >= kMaxBytes;
    highBytes_ += high;
    sample_.append(line);
    if (detector_ != nullptr) {
        uchardet_handle_data(detector_, line.data(), line.size());
    }
}

std::string CharsetDetector::Result() {
    if (!full_ && !line_.empty()) {
        TakeLine(line_);  // the last line, without a line break
        line_.clear();
    }
    // With too few high bytes the guess would rest on chance. An empty result means no answer,
    // here and at the later returns.
    if (detector_ == nullptr || highBytes_ < kMinEvidenceBytes) {
        return {};
    }
    // uchardet settles on its answer only after being told that the input is over, so this must
    // precede the query.
    uchardet_data_end(detector_);
    const char* found = uchardet_get_charset(detector_);
    const std::string_view name = found != nullptr ? found : "";
    if (name.empty() || IsUnicodeOrAscii(name)) {
        return {};
    }
    // A name without an alias, such as KOI8-R, goes to iconv as it is.
    std::string decodeAs(name);
    for (const CharsetAlias& alias : kCharsetAliases) {
        if (name == alias.detected) {
            decodeAs = alias.decodeAs;
            break;
        }
    }
    // A full sample may end inside a character; only the bytes up to its
    // last line break are asked to decode cleanly.
    const size_t lastBreak = sample_.find_last_of('\n');
    const std::string_view whole = lastBreak == std::string::npos || !full_
                                       ? std::string_view(sample_)
                                       : std::string_view(sample_).substr(0, lastBreak + 1);
    CodePageDecoder decoder(decodeAs);
    // iconv may not know the name uchardet gave, and then the answer is of no use to a decoder.
    if (!decoder.IsAvailable()) {
        return {};
    }
    // Only the replacement count matters; the decoded text is dropped. The limit is an integer
    // quotient: 250 high bytes allow 2 replacements, and fewer than 100 allow none.
    decoder.Decode(whole);
    // A damaged byte here and there does not disprove a long text; a wrong
    // guess leaves many undefined sequences.
    if (decoder.ReplacementCount() > highBytes_ / kUndefinedBytesPerCleanByte) {
        return {};
    }
    return decodeAs;
}

}  // namespace vemora
