#include "subtitle/FormatSmiStream.h"

#include <algorithm>
#include <limits>

#include "base/Text.h"
#include "platform/CodePage.h"
#include "subtitle/MarkupText.h"
#include "subtitle/SubtitleTable.h"
#include "subtitle/TextScan.h"

namespace vemora {

namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// Trims ASCII white space and non-breaking spaces at both ends.
std::string_view Trim(std::string_view s) {
    const char first = kNoBreakSpace[0];
    const char second = kNoBreakSpace[1];
    for (;;) {
        if (!s.empty() && IsSpace(s.front())) {
            s.remove_prefix(1);
        } else if (s.size() >= 2 && s[0] == first && s[1] == second) {
            s.remove_prefix(2);
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && IsSpace(s.back())) {
            s.remove_suffix(1);
        } else if (s.size() >= 2 && s[s.size() - 2] == first && s.back() == second) {
            s.remove_suffix(2);
        } else {
            break;
        }
    }
    return s;
}

// A decimal integer from text (white space and a sign allowed, up to the first
// non-digit; a quote around the value is passed over), saturated to 32 bits;
// 0 without a digit.
int32_t ReadSyncTime(std::string_view text) {
    size_t i = 0;
    SkipSpace(text, i);
    if (CharAt(text, i) == '"' || CharAt(text, i) == '\'') {
        ++i;
    }
    return static_cast<int32_t>(DecimalOrZero(text.substr(i)));
}

bool IsClassCharacter(char c) {
    return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '_';
}

// The value of the class attribute in a tag's body (" Class=KRCC",
// " class=\"krcc\" id=x") as written; empty when there is none.
std::string_view ClassOf(std::string_view body) {
    // The usual form first: " Class=NAME" and nothing else.
    if (MatchesAt(body, 0, " class=")) {
        size_t k = 7;
        while (k < body.size() && IsClassCharacter(body[k])) {
            ++k;
        }
        if (k == body.size() && k > 7) {
            return body.substr(7);
        }
    }
    size_t at = FindNoCase(body, "class");
    while (at != std::string_view::npos) {
        size_t k = at + 5;
        const bool startsWord = at == 0 || !IsClassCharacter(body[at - 1]);
        SkipSpace(body, k);
        if (startsWord && CharAt(body, k) == '=') {
            ++k;
            SkipSpace(body, k);
            const char quote = CharAt(body, k);
            if (quote == '"' || quote == '\'') {
                ++k;
            }
            const size_t begin = k;
            while (k < body.size() && IsClassCharacter(body[k])) {
                ++k;
            }
            return body.substr(begin, k - begin);
        }
        at = FindNoCase(body, "class", at + 5);
    }
    return {};
}

// True when the class written in a tag is name (lower case), without case.
bool ClassIs(std::string_view written, std::string_view name) {
    return written.size() == name.size() && MatchesAt(written, 0, name);
}

// The first occurrence of a tag that begins with word ("<sync", "</body>",
// lower case) in text, letters compared without case; npos when none.
size_t FindTagNoCase(std::string_view text, std::string_view word, size_t from = 0) {
    for (size_t at = FindByte(text, '<', from); at != std::string_view::npos;
         at = FindByte(text, '<', at + 1)) {
        if (MatchesAt(text, at, word)) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The class of the first classed <P> tag in raw, lower case; empty if none.
std::string FirstClassIn(std::string_view raw) {
    for (size_t at = FindTagNoCase(raw, "<p"); at != std::string_view::npos;
         at = FindTagNoCase(raw, "<p", at + 1)) {
        MarkupTag tag;
        if (ReadTagAt(raw, at, tag) && TagNameIs(tag, "p") && !tag.closing) {
            const std::string_view written = ClassOf(tag.body);
            if (!written.empty()) {
                return ToLowerAscii(written);
            }
        }
    }
    return {};
}

// The first '<', '&' or tab at or after i (the size of raw when none),
// eight bytes a step.
size_t FindSmiMarkup(std::string_view raw, size_t i) {
    constexpr uint64_t kLowBits = 0x0101010101010101ull;
    for (; i + sizeof(uint64_t) <= raw.size(); i += sizeof(uint64_t)) {
        const uint64_t word = LoadWordLowFirst(raw.data() + i);
        const uint64_t marks = MarkZeroBytes(word ^ (kLowBits * '<')) |
                               MarkZeroBytes(word ^ (kLowBits * '&')) |
                               MarkZeroBytes(word ^ (kLowBits * '\t'));
        if (marks != 0) {
            return i + LowestMarkedByte(marks);
        }
    }
    while (i < raw.size() && raw[i] != '<' && raw[i] != '&' && raw[i] != '\t') {
        ++i;
    }
    return i;
}

// Every line of text trimmed, empty lines at the start and the end dropped,
// appended to out after a line break when out holds text already.
void AppendTrimmedLines(std::string_view text, std::string& out) {
    if (text.find('\n') == std::string_view::npos) {
        const std::string_view only = Trim(text);  // one line: the usual case
        if (!only.empty()) {
            if (!out.empty()) {
                out.push_back('\n');
            }
            out.append(only);
        }
        return;
    }
    size_t pendingBreaks = 0;
    size_t begin = 0;
    bool first = true;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view lineText = Trim(text.substr(begin, end - begin));
        if (lineText.empty()) {
            pendingBreaks += first ? 0 : 1;
        } else {
            if (!out.empty()) {
                out.append(first ? 1 : pendingBreaks + 1, '\n');
            }
            out.append(lineText);
            pendingBreaks = 0;
            first = false;
        }
        begin = end + 1;
    }
}

}  // namespace

std::vector<SmiClass> ParseSmiStyles(std::string_view text) {
    std::vector<SmiClass> classes;
    const size_t styleStart = FindNoCase(text, "<style");
    if (styleStart == std::string_view::npos) {
        return classes;
    }
    size_t styleEnd = FindNoCase(text, "</style", styleStart);
    if (styleEnd == std::string_view::npos) {
        styleEnd = text.size();
    }
    const std::string_view style = text.substr(styleStart, styleEnd - styleStart);
    // Each rule ".NAME { ... }" or "P.NAME { ... }".
    size_t i = 0;
    while ((i = style.find('.', i)) != std::string_view::npos) {
        size_t k = i + 1;
        while (k < style.size() && IsClassCharacter(style[k])) {
            ++k;
        }
        const std::string_view name = style.substr(i + 1, k - (i + 1));
        size_t open = k;
        SkipSpace(style, open);
        if (name.empty() || !IsAsciiLetter(name[0]) || CharAt(style, open) != '{') {
            i = k;
            continue;
        }
        size_t close = style.find('}', open);
        if (close == std::string_view::npos) {
            close = style.size();
        }
        const std::string_view rule = style.substr(open + 1, close - open - 1);
        SmiClass entry{ToLowerAscii(name), {}};
        const size_t lang = FindNoCase(rule, "lang");
        if (lang != std::string_view::npos) {
            size_t v = lang + 4;
            SkipSpace(rule, v);
            if (CharAt(rule, v) == ':') {
                ++v;
                SkipSpace(rule, v);
                const size_t begin = v;
                while (v < rule.size() && IsAsciiLetter(rule[v])) {
                    ++v;
                }
                entry.language = ToLowerAscii(rule.substr(begin, v - begin));
            }
        }
        classes.push_back(std::move(entry));
        i = close;
    }
    return classes;
}

std::string CleanSmiText(std::string_view raw, std::string_view onlyClass) {
    std::string out;
    std::string paragraph;
    AppendSmiText(raw, onlyClass, out, paragraph);
    return out;
}

void AppendSmiText(std::string_view raw, std::string_view onlyClass, std::string& out,
                   std::string& paragraph) {
    paragraph.clear();  // the text of the paragraph being read
    bool shown = true;  // whether that paragraph is kept
    size_t i = 0;
    while (i < raw.size()) {
        if (!shown) {
            // A paragraph of another language: only the <P> (or </P>) that
            // ends it matters.
            i = FindByte(raw, '<', i);
            if (i == std::string_view::npos) {
                break;
            }
            const char next = ToLowerAscii(CharAt(raw, i + 1));
            if (next != 'p' && next != '/' && next != '!' && !IsSpace(next)) {
                ++i;
                continue;
            }
        }
        const size_t plain = FindSmiMarkup(raw, i);
        paragraph.append(raw.data() + i, plain - i);
        i = plain;
        if (i >= raw.size()) {
            break;
        }
        const char c = raw[i];
        if (c == '<') {
            MarkupTag tag;
            if (ReadTagAt(raw, i, tag)) {
                if (TagNameIs(tag, "br")) {
                    paragraph.push_back('\n');
                } else if (TagNameIs(tag, "p")) {
                    // Each <P> (and each </P>) begins a paragraph of its own line.
                    if (shown) {
                        AppendTrimmedLines(paragraph, out);
                    }
                    paragraph.clear();
                    const std::string_view written =
                        tag.closing ? std::string_view() : ClassOf(tag.body);
                    shown = onlyClass.empty() || written.empty() || ClassIs(written, onlyClass);
                }
                i += tag.length;
                continue;
            }
            if (MatchesAt(raw, i, "<!--")) {
                const size_t close = raw.find("-->", i + 4);
                i = close == std::string_view::npos ? raw.size() : close + 3;
                continue;
            }
        } else if (c == '&') {
            const size_t taken = DecodeEntityAt(raw, i, paragraph);
            if (taken != 0) {
                i += taken;
                continue;
            }
        }
        paragraph.push_back(c == '\t' ? ' ' : c);
        ++i;
    }
    if (shown) {
        AppendTrimmedLines(paragraph, out);
    }
}

FormatSmiStream::FormatSmiStream(std::wstring path)
    : SubtitleStream(std::move(path)),
      preferredLanguage(LocaleLanguage(LocaleNameFromEnvironment())) {}

void FormatSmiStream::PlaceReader(int64_t offset) {
    carriedLine.clear();
    bodyEnded = false;
    sawSync = false;
    lastCaptionDone = false;
    PlaceAt(offset);
}

bool FormatSmiStream::ScanToSync(int32_t& syncMs) {
    pendingText.clear();
    // The entry's source text, its lines joined by a space: a line break in
    // the source is white space.
    auto collect = [this](std::string_view text) {
        text = Trim(text);
        // An entry that never ends: the rest is read and left out.
        if (text.empty() || pendingText.size() >= kMaxSubtitleEntryBytes) {
            return;
        }
        if (!pendingText.empty()) {
            pendingText.push_back(' ');
        }
        pendingText.append(text);
    };
    for (;;) {
        if (!carriedLine.empty()) {
            line.swap(carriedLine);
            carriedLine.clear();
        } else {
            if (bodyEnded || file.Eof()) {
                return false;
            }
            if (!ReadLine(line)) {
                line.clear();  // a UTF-16 file already at its end
            }
        }
        // One pass for both markers: the first sync tag, and a </body>.
        size_t sync = std::string::npos;
        for (size_t at = FindByte(line, '<'); at != std::string::npos;
             at = FindByte(line, '<', at + 1)) {
            const char next = CharAt(line, at + 1);
            if (next == '/' && MatchesAt(line, at, bodyEnd)) {
                // What comes before the </body> on its line is still read.
                bodyEnded = true;
                line.resize(at);
                break;
            }
            if (sync == std::string::npos && (next == 's' || next == 'S') &&
                MatchesAt(line, at, syncTag)) {
                sync = at;
            }
        }
        if (sync == std::string::npos) {
            collect(line);
            continue;
        }
        collect(std::string_view(line).substr(0, sync));  // the end of the entry before

        size_t a = FindNoCase(line, startAttr, sync);
        a = (a == std::string::npos) ? sync + syncTag.size() : a + startAttr.size();
        const size_t b = line.find('>', sync);
        std::string_view value = std::string_view(line).substr(std::min(a, line.size()));
        if (b != std::string::npos && b >= a) {
            value = value.substr(0, b - a);
        }
        syncMs = ReadSyncTime(value);
        if (b != std::string::npos) {
            carriedLine.assign(line, b + 1);  // the new entry's text starts here
        }
        sawSync = true;
        return true;
    }
}

bool FormatSmiStream::Open() {
    if (!OpenFileForEncoding()) {
        return false;
    }
    fileSize = MeasureFileSize();
    PlaceReader(0);
    ScanToSync(prevSyncMs);  // the header, up to and including the first sync line
    if (ChooseClass(ParseSmiStyles(pendingText))) {
        PlaceReader(0);  // it read ahead: back to the first entry
        prevSyncMs = 0;
        ScanToSync(prevSyncMs);
    }
    return true;
}

bool FormatSmiStream::ChooseClass(const std::vector<SmiClass>& styles) {
    std::string preferred;
    for (const SmiClass& style : styles) {
        if (!preferredLanguage.empty() && style.language == preferredLanguage) {
            preferred = style.name;
            break;
        }
    }
    if (preferred.empty()) {
        return false;  // the first class the file uses, found on the way
    }
    // The user's class counts only if the body uses it; that shows in the
    // first entries of any file that writes several languages.
    for (std::string_view rest = carriedLine;;) {
        for (size_t at = FindTagNoCase(rest, "<p"); at != std::string_view::npos;
             at = FindTagNoCase(rest, "<p", at + 1)) {
            MarkupTag tag;
            if (ReadTagAt(rest, at, tag) && TagNameIs(tag, "p") && !tag.closing &&
                ClassIs(ClassOf(tag.body), preferred)) {
                shownClass = preferred;
                classFixed = true;
                return true;
            }
        }
        if (file.Eof() || FindTagNoCase(rest, bodyEnd) != std::string_view::npos ||
            !ReadLine(line)) {
            return true;
        }
        rest = line;
    }
}

std::string FormatSmiStream::EntryText() {
    if (!classFixed) {
        shownClass = FirstClassIn(pendingText);
        classFixed = !shownClass.empty();
    }
    std::string text;
    text.reserve(pendingText.size());
    AppendSmiText(pendingText, shownClass, text, paragraphScratch);
    return text;
}

bool FormatSmiStream::GetNext(SubtitleEntry& out, bool& atEnd) {
    int32_t next = 0;
    if (!ScanToSync(next)) {
        // The caption after the last sync: nothing closes it, so it is given
        // a fixed time.
        if (sawSync && !lastCaptionDone) {
            lastCaptionDone = true;
            std::string text = EntryText();
            if (!text.empty()) {
                out.startMs = prevSyncMs;
                out.endMs = static_cast<int32_t>(std::min<int64_t>(
                    int64_t{prevSyncMs} + kLastCaptionMs, std::numeric_limits<int32_t>::max()));
                out.text = std::move(text);
                return true;
            }
        }
        atEnd = true;
        return false;
    }
    out.startMs = prevSyncMs;
    out.text = EntryText();
    out.endMs = next;
    prevSyncMs = next;
    return true;
}

void FormatSmiStream::Seek(int32_t ms) {
    if (ms != 0) {
        const auto found = FindStartIndex(
            static_cast<uint64_t>(fileSize), ms, [this](uint64_t offset, int32_t& startMs) {
                PlaceReader(static_cast<int64_t>(offset));
                SubtitleEntry probe;
                bool atEnd = false;
                if (!ScanToSync(prevSyncMs) || !GetNext(probe, atEnd)) {
                    return false;
                }
                startMs = probe.startMs;
                return true;
            });
        if (!found) {
            return;  // a failed probe leaves the stream where it stands
        }
        PlaceReader(static_cast<int64_t>(*found));
    } else {
        // A rewind starts over as Open did: should no sync line come before
        // the first entry, that entry starts at 0, not at the last time read.
        prevSyncMs = 0;
        PlaceReader(0);
    }
    // Like Open: pass over the text before the first sync line at the new
    // place and take that sync's time, so GetNext returns the entry it begins.
    ScanToSync(prevSyncMs);
}

}  // namespace vemora
