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
    for (;;) {
        if (!s.empty() && IsSpace(s.front())) {
            s.remove_prefix(1);
        } else if (s.substr(0, kNoBreakSpace.size()) == kNoBreakSpace) {
            s.remove_prefix(kNoBreakSpace.size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && IsSpace(s.back())) {
            s.remove_suffix(1);
        } else if (s.size() >= kNoBreakSpace.size() &&
                   s.substr(s.size() - kNoBreakSpace.size()) == kNoBreakSpace) {
            s.remove_suffix(kNoBreakSpace.size());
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
// " class=\"krcc\" id=x"), lower case; empty when there is none.
std::string ClassOf(std::string_view body) {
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
            return ToLowerAscii(body.substr(begin, k - begin));
        }
        at = FindNoCase(body, "class", at + 5);
    }
    return {};
}

struct Paragraph {
    std::string className;
    std::string text;
};

// The paragraphs of an entry's raw text: tags removed, <br> an LF, entities
// decoded. Text before the first <P> is a paragraph without a class.
std::vector<Paragraph> SplitParagraphs(std::string_view raw) {
    std::vector<Paragraph> paragraphs(1);
    size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '<') {
            MarkupTag tag;
            if (ReadTagAt(raw, i, tag)) {
                if (TagNameIs(tag, "br")) {
                    paragraphs.back().text.push_back('\n');
                } else if (TagNameIs(tag, "p")) {
                    paragraphs.push_back({tag.closing ? std::string() : ClassOf(tag.body), {}});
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
            const size_t taken = DecodeEntityAt(raw, i, paragraphs.back().text);
            if (taken != 0) {
                i += taken;
                continue;
            }
        }
        paragraphs.back().text.push_back(c == '\t' ? ' ' : c);
        ++i;
    }
    return paragraphs;
}

// Every line of text trimmed, empty lines at the start and the end dropped,
// appended to out after a line break when out holds text already.
void AppendTrimmedLines(std::string_view text, std::string& out) {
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
    for (const Paragraph& paragraph : SplitParagraphs(raw)) {
        if (!onlyClass.empty() && !paragraph.className.empty() &&
            paragraph.className != onlyClass) {
            continue;
        }
        AppendTrimmedLines(paragraph.text, out);
    }
    return out;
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
        if (text.empty()) {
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
        std::string lower = ToLowerAscii(line);  // same byte offsets as line
        const size_t end = lower.find(bodyEnd);
        if (end != std::string::npos) {
            // What comes before the </body> on its line is still read.
            bodyEnded = true;
            line.resize(end);
            lower.resize(end);
        }
        const size_t sync = lower.find(syncTag);
        if (sync == std::string::npos) {
            collect(line);
            continue;
        }
        collect(std::string_view(line).substr(0, sync));  // the end of the entry before

        size_t a = lower.find(startAttr, sync);
        a = (a == std::string::npos) ? sync + syncTag.size() : a + startAttr.size();
        const size_t b = lower.find('>', sync);
        std::string_view value = std::string_view(line).substr(std::min(a, line.size()));
        if (b != std::string::npos && b >= a) {
            value = value.substr(0, b - a);
        }
        syncMs = ReadSyncTime(value);
        if (b != std::string::npos) {
            carriedLine = line.substr(b + 1);  // the new entry's text starts here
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
    const std::vector<SmiClass> styles = ParseSmiStyles(pendingText);
    if (styles.size() >= 2) {
        ChooseClass(styles);
        PlaceReader(0);
        prevSyncMs = 0;
        ScanToSync(prevSyncMs);
    }
    return true;
}

void FormatSmiStream::ChooseClass(const std::vector<SmiClass>& styles) {
    // The classes the body's paragraphs use, in the order of first use.
    std::vector<std::string> used;
    int32_t ignored = 0;
    do {
        for (const Paragraph& paragraph : SplitParagraphs(pendingText)) {
            if (!paragraph.className.empty() &&
                std::find(used.begin(), used.end(), paragraph.className) == used.end()) {
                used.push_back(paragraph.className);
            }
        }
    } while (ScanToSync(ignored) || !pendingText.empty());
    classFixed = true;
    shownClass = used.empty() ? std::string() : used.front();
    if (preferredLanguage.empty()) {
        return;
    }
    for (const SmiClass& style : styles) {
        if (style.language == preferredLanguage &&
            std::find(used.begin(), used.end(), style.name) != used.end()) {
            shownClass = style.name;
            return;
        }
    }
}

std::string FormatSmiStream::EntryText() {
    if (!classFixed) {
        for (const Paragraph& paragraph : SplitParagraphs(pendingText)) {
            if (!paragraph.className.empty()) {
                shownClass = paragraph.className;
                classFixed = true;
                break;
            }
        }
    }
    return CleanSmiText(pendingText, shownClass);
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
