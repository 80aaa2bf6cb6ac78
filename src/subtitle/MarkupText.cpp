/*
 * Recognises HTML-like tags, character entities and SubStation Alpha override blocks at one given
 * position of a text. The functions ending in At are probes: each looks at a single index and
 * either reports how many bytes the construct spans or refuses, so that the caller can keep the
 * character as plain text. DecodeEntities is the scan built on such a probe. A named entity is
 * looked up exactly first and then through a short list of forgiving spellings, while a numeric
 * one is computed and mapped to a displayable character. The tables are constant and nothing is
 * kept between calls.
 */
#include "subtitle/MarkupText.h"

#include <cstdint>

#include "platform/CodePage.h"
#include "subtitle/TextScan.h"

namespace vemora {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;
// Longest entity name looked for; every name of the tables is shorter.
constexpr size_t kMaxEntityName = 8;
// "&#" numbers longer than this are not entities.
constexpr size_t kMaxEntityDigits = 8;

// The HTML names of U+00A0 to U+00FF, in code point order.
constexpr std::string_view kLatin1Names[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};
constexpr char32_t kFirstLatin1Named = 0x00A0;

struct NamedEntity {
    std::string_view name;
    char32_t codePoint;
};

// The names beyond Latin-1 that subtitle files use.
constexpr NamedEntity kOtherNames[] = {
    {"quot", 0x0022},   {"amp", 0x0026},    {"apos", 0x0027},  {"lt", 0x003C},
    {"gt", 0x003E},     {"OElig", 0x0152},  {"oelig", 0x0153}, {"Scaron", 0x0160},
    {"scaron", 0x0161}, {"Yuml", 0x0178},   {"fnof", 0x0192},  {"circ", 0x02C6},
    {"tilde", 0x02DC},  {"ensp", 0x2002},   {"emsp", 0x2003},  {"thinsp", 0x2009},
    {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},   {"rlm", 0x200F},
    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"bdquo", 0x201E},
    {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},  {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032},  {"Prime", 0x2033}, {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"oline", 0x203E},  {"frasl", 0x2044}, {"euro", 0x20AC},
    {"trade", 0x2122},  {"larr", 0x2190},   {"uarr", 0x2191},  {"rarr", 0x2192},
    {"darr", 0x2193},   {"harr", 0x2194},   {"minus", 0x2212}, {"spades", 0x2660},
    {"clubs", 0x2663},  {"hearts", 0x2665}, {"diams", 0x2666},
};

// The names that also count without their ';' and in capitals.
constexpr std::string_view kCommonNames[] = {"nbsp", "amp",  "lt",   "gt",
                                             "quot", "apos", "copy", "reg"};

// What Windows-1252 puts at 0x80-0x9F; 0 where it has nothing.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// A '.' is not a name character, so "<c.yellow>" splits into the name "c" and the body ".yellow".
bool IsNameCharacter(char c) {
    return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '_';
}

// The code point of a name as written (letter case counts); 0 when unknown.
char32_t LookUpName(std::string_view name) {
    // The position in the table gives the code point, so adding or removing a name would shift
    // those after it. "eacute" is at index 73: 0xA0 + 73 = 0xE9.
    for (size_t k = 0; k < std::size(kLatin1Names); ++k) {
        if (kLatin1Names[k] == name) {
            return kFirstLatin1Named + static_cast<char32_t>(k);
        }
    }
    for (const NamedEntity& entity : kOtherNames) {
        if (entity.name == name) {
            return entity.codePoint;
        }
    }
    // Usable as "unknown" because no name in the tables stands for code point 0.
    return 0;
}

// The common name that name spells in any letter case, or empty.
std::string_view CommonNameOf(std::string_view name) {
    for (std::string_view common : kCommonNames) {
        if (name.size() == common.size() && MatchesAt(name, 0, common)) {
            // The table's own lower-case spelling is returned, not the caller's, because
            // LookUpName compares exactly: "NBSP" comes back as "nbsp" and is then found.
            return common;
        }
    }
    return {};
}

// The value of a hexadecimal digit, or -1, which DecodeNumberAt takes as the end of the number.
int HexValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    const char lower = ToLowerAscii(c);
    return (lower >= 'a' && lower <= 'f') ? lower - 'a' + 10 : -1;
}

// "&#NNN" or "&#xHH" at text[i]; the ';' after it is optional.
size_t DecodeNumberAt(std::string_view text, size_t i, std::string& out) {
    size_t k = i + 2;  // past "&#"
    const bool hex = CharAt(text, k) == 'x' || CharAt(text, k) == 'X';
    if (hex) {
        ++k;
    }
    const size_t digitsStart = k;
    uint32_t value = 0;
    // Eight digits at most keep value within 32 bits: the largest results are 0xFFFFFFFF and
    // 99999999. Leading zeros count towards the eight.
    while (k < text.size() && k - digitsStart < kMaxEntityDigits) {
        const int digit = hex ? HexValue(text[k]) : (IsDigit(text[k]) ? text[k] - '0' : -1);
        if (digit < 0) {
            break;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        ++k;
    }
    // A ninth digit rejects the whole entity, so a long number is never cut in two with its tail
    // left as text.
    const bool moreDigits = k < text.size() && (hex ? HexValue(text[k]) >= 0 : IsDigit(text[k]));
    if (k == digitsStart || moreDigits) {
        return 0;  // no digits, or too many to be a character
    }
    if (CharAt(text, k) == ';') {
        ++k;
    }
    char32_t cp = value;
    // For "&#146;" the value is 0x92, index 0x12 of the table, which gives U+2019.
    if (cp >= 0x80 && cp <= 0x9F) {
        cp = kWindows1252High[cp - 0x80];
        if (cp == 0) {
            return k - i;  // a control character: nothing to show
        }
    }
    // Zero is replaced here, before the control character test below, so "&#0;" shows U+FFFD
    // instead of vanishing. Surrogates are replaced because UTF-8 cannot encode them.
    if (cp == 0 || cp > kLastCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacementCharacter;
    }
    if (cp < 0x20 && cp != '\n' && cp != '\t') {
        // A non-zero length with nothing appended makes the caller step over the entity: "&#13;"
        // disappears, while "&#10;" stays as a line break.
        return k - i;  // other control characters show nothing
    }
    AppendUtf8(out, cp);
    return k - i;
}

}  // namespace

bool ReadTagAt(std::string_view text, size_t i, MarkupTag& tag) {
    if (CharAt(text, i) != '<') {
        return false;
    }
    size_t k = i + 1;
    bool spaced = IsSpace(CharAt(text, k));
    SkipSpace(text, k);
    const bool closing = CharAt(text, k) == '/';
    if (closing) {
        ++k;
        spaced = spaced || IsSpace(CharAt(text, k));
        SkipSpace(text, k);
    }
    if (!IsAsciiLetter(CharAt(text, k))) {
        return false;
    }
    const size_t nameStart = k;
    while (k < text.size() && IsNameCharacter(text[k])) {
        ++k;
    }
    const size_t nameEnd = k;
    // The first '>' ends the tag, even one inside a quoted attribute value.
    size_t close = k;  // tags are short: a plain loop to the '>'
    while (close < text.size() && text[close] != '>') {
        ++close;
    }
    if (close == text.size()) {
        return false;
    }
    if (spaced && close != nameEnd) {
        return false;  // "< b > c" is text; only "< b>" is a tag
    }
    // The tag is written only after the last check, which keeps it untouched on failure. Its name
    // and body are views into text and are valid only as long as that text is.
    tag.length = close + 1 - i;
    tag.closing = closing;
    tag.name = text.substr(nameStart, nameEnd - nameStart);
    // For "<i/>" the body is "/" and closing stays false, since only a '/' before the name sets
    // it.
    tag.body = text.substr(nameEnd, close - nameEnd);
    return true;
}

bool TagNameIs(const MarkupTag& tag, std::string_view name) {
    // Equal lengths are required so that "br" does not pass for "b".
    return tag.name.size() == name.size() && MatchesAt(tag.name, 0, name);
}

size_t DecodeEntityAt(std::string_view text, size_t i, std::string& out) {
    if (CharAt(text, i) != '&') {
        return 0;
    }
    if (CharAt(text, i + 1) == '#') {
        return DecodeNumberAt(text, i, out);
    }
    size_t k = i + 1;
    if (!IsAsciiLetter(CharAt(text, k))) {
        return 0;
    }
    // The loop may take one character more than the limit; that ninth character is how the next
    // test tells a name that is too long from one of exactly eight.
    while (k < text.size() && k - (i + 1) <= kMaxEntityName &&
           (IsAsciiLetter(text[k]) || IsDigit(text[k]))) {
        ++k;
    }
    if (k - (i + 1) > kMaxEntityName) {
        return 0;
    }
    const bool semicolon = CharAt(text, k) == ';';
    // A name followed by more name characters is not one of the short forms.
    if (!semicolon && k < text.size() && IsNameCharacter(text[k])) {
        return 0;
    }
    const std::string_view name = text.substr(i + 1, k - (i + 1));
    // Without a ';' only the common names count: "&eacute" stays text while "&lt" is decoded. With
    // one, an unknown spelling such as "&AMP;" still gets its second chance below.
    char32_t cp = semicolon ? LookUpName(name) : 0;
    if (cp == 0) {
        const std::string_view common = CommonNameOf(name);
        if (common.empty()) {
            return 0;
        }
        cp = LookUpName(common);
    }
    AppendUtf8(out, cp);
    return k - i + (semicolon ? 1 : 0);
}

std::string DecodeEntities(std::string_view text) {
    std::string out;
    // Enough for the whole result, as no entity decodes to more bytes than it was written with.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        const size_t taken = DecodeEntityAt(text, amp, out);
        if (taken == 0) {
            out.push_back('&');
            i = amp + 1;
        } else {
            // Scanning resumes after the decoded entity, so its output is not decoded again:
            // "&amp;lt;" becomes "&lt;", not "<".
            i = amp + taken;
        }
    }
    return out;
}

size_t AssBlockLengthAt(std::string_view text, size_t i) {
    if (CharAt(text, i) != '{' || CharAt(text, i + 1) != '\\') {
        return 0;
    }
    // Blocks do not nest: the first '}' closes. For "{\an8}" at index 0 it is at 5, which gives a
    // length of 6.
    const size_t close = text.find('}', i + 2);
    return close == std::string_view::npos ? 0 : close + 1 - i;
}

}  // namespace vemora
