#include "subtitle/FormatSmiStream.h"

#include <algorithm>
#include <limits>

#include "base/Text.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {

namespace {

struct Entity {
    std::string_view name;
    std::string_view text;
};

constexpr Entity kEntities[] = {
    {"&nbsp;", "\xC2\xA0"},  // U+00A0
    {"&amp;", "&"},         {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
};

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool MatchesAt(std::string_view text, size_t i, std::string_view word) {
    if (i > text.size() || text.size() - i < word.size()) {
        return false;
    }
    for (size_t k = 0; k < word.size(); ++k) {
        if (ToLowerAscii(text[i + k]) != word[k]) {
            return false;
        }
    }
    return true;
}

// True for the tag names that break a line: <br>, <br/>, <br ...>.
bool IsLineBreakTag(std::string_view tag) {
    // tag runs from '<' to '>' inclusive.
    if (!MatchesAt(tag, 1, "br") || tag.size() < 4) {
        return false;
    }
    const char after = tag[3];
    return after == '>' || after == '/' || IsAsciiSpace(after);
}

// Trims ASCII white space and non-breaking spaces at both ends.
std::string_view Trim(std::string_view s) {
    for (;;) {
        if (!s.empty() && IsAsciiSpace(s.front())) {
            s.remove_prefix(1);
        } else if (s.substr(0, kNoBreakSpace.size()) == kNoBreakSpace) {
            s.remove_prefix(kNoBreakSpace.size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && IsAsciiSpace(s.back())) {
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
    while (i < text.size() && IsAsciiSpace(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr int64_t kCap = std::numeric_limits<int32_t>::max();
    int64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = std::min<int64_t>(v * 10 + (text[i] - '0'), kCap);
        ++i;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

}  // namespace

std::string CleanSmiText(std::string_view raw) {
    // Tags and entities first: the text with LF for every <br>.
    std::string flat;
    flat.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '<' && i + 1 < raw.size() &&
            (IsAsciiLetter(raw[i + 1]) || raw[i + 1] == '/' || raw[i + 1] == '!')) {
            const size_t close = raw.find('>', i + 1);
            if (close == std::string_view::npos) {
                flat.append(raw.substr(i));  // not a tag after all: kept as written
                break;
            }
            if (IsLineBreakTag(raw.substr(i, close - i + 1))) {
                flat.push_back('\n');
            }
            i = close + 1;
            continue;
        }
        if (c == '&') {
            bool decoded = false;
            for (const Entity& entity : kEntities) {
                if (MatchesAt(raw, i, entity.name)) {
                    flat.append(entity.text);
                    i += entity.name.size();
                    decoded = true;
                    break;
                }
            }
            if (decoded) {
                continue;
            }
        }
        flat.push_back(c == '\t' ? ' ' : c);
        ++i;
    }

    // Then every line trimmed, empty lines at the start and the end dropped.
    std::string out;
    size_t pendingBreaks = 0;
    size_t begin = 0;
    while (begin <= flat.size()) {
        size_t end = flat.find('\n', begin);
        if (end == std::string::npos) {
            end = flat.size();
        }
        const std::string_view line = Trim(std::string_view(flat).substr(begin, end - begin));
        if (line.empty()) {
            pendingBreaks += out.empty() ? 0 : 1;
        } else {
            out.append(out.empty() ? 0 : pendingBreaks + 1, '\n');
            out.append(line);
            pendingBreaks = 0;
        }
        begin = end + 1;
    }
    return out;
}

FormatSmiStream::FormatSmiStream(std::wstring path) : SubtitleStream(std::move(path)) {}

FormatSmiStream::~FormatSmiStream() {
    FormatSmiStream::Close();
}

void FormatSmiStream::Close() {
    if (file.IsOpen()) {
        file.Close();
    }
}

void FormatSmiStream::PlaceReader(int64_t offset) {
    carriedLine.clear();
    PlaceAt(offset);
}

bool FormatSmiStream::ScanToSync(int32_t& syncMs) {
    pendingText.clear();
    std::string raw;  // the entry's source text, its lines joined by a space
    auto collect = [&raw](std::string_view text) {
        text = Trim(text);
        // An entry that never ends: the rest is read and left out.
        if (text.empty() || raw.size() >= kMaxSubtitleEntryBytes) {
            return;
        }
        if (!raw.empty()) {
            raw.push_back(' ');  // a line break in the source is white space
        }
        raw.append(text);
    };
    for (;;) {
        std::string line;
        if (!carriedLine.empty()) {
            line.swap(carriedLine);
        } else {
            if (file.Eof()) {
                return false;
            }
            ReadLine(line);
        }
        const std::string lower = ToLowerAscii(line);  // same byte offsets as line
        if (lower.find(bodyEnd) != std::string::npos) {
            return false;
        }
        const size_t sync = lower.find(syncTag);
        if (sync == std::string::npos) {
            collect(line);
            if (carriedLine.empty() && file.Eof()) {
                return false;
            }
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
        pendingText = CleanSmiText(raw);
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
    return true;
}

bool FormatSmiStream::GetNext(SubtitleEntry& out, bool& atEnd) {
    int32_t next = 0;
    if (!ScanToSync(next)) {
        atEnd = true;
        return false;
    }
    out.startMs = prevSyncMs;
    out.text = pendingText;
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
