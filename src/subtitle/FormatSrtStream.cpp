#include "subtitle/FormatSrtStream.h"

#include <algorithm>
#include <limits>

#include "base/AssOverrides.h"
#include "base/Log.h"
#include "platform/CodePage.h"
#include "subtitle/MarkupText.h"
#include "subtitle/TextScan.h"

namespace vemora {

namespace {

constexpr size_t kMinTimeLineLength = 27;  // a classic time line is longer than 26 characters
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kMinutesPerHour = 60;
constexpr size_t kMaxHourDigits = 3;
constexpr size_t kMaxMillisecondDigits = 3;
constexpr std::string_view kArrow = "-->";

enum class SrtState { ExpectIndex, ExpectTime, Text };

int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int64_t ToMs(int64_t h, int64_t m, int64_t s, int64_t f) {
    return ((h * kMinutesPerHour + m) * kSecondsPerMinute + s) * kMsPerSecond + f;
}

bool ScanLiteral(std::string_view s, size_t& i, char c) {
    if (CharAt(s, i) == c) {
        ++i;
        return true;
    }
    return false;
}

// %[,.:] : a run of one or more of ',' '.' ':'.
bool ScanSeparatorRun(std::string_view s, size_t& i) {
    const size_t start = i;
    while (i < s.size() && (s[i] == ',' || s[i] == '.' || s[i] == ':')) {
        ++i;
    }
    return i > start;
}

bool ScanArrow(std::string_view s, size_t& i) {
    SkipSpace(s, i);
    if (s.substr(std::min(i, s.size()), kArrow.size()) != kArrow) {
        return false;
    }
    i += kArrow.size();
    SkipSpace(s, i);
    return true;
}

// One classic "h:m:s<sep>f" time, each number scanned as %d.
bool ScanClassicTime(std::string_view s, size_t& i, int32_t& ms) {
    int64_t h = 0, m = 0, sec = 0, f = 0;
    if (!ScanDecimal(s, i, h) || !ScanLiteral(s, i, ':') || !ScanDecimal(s, i, m) ||
        !ScanLiteral(s, i, ':') || !ScanDecimal(s, i, sec) || !ScanSeparatorRun(s, i) ||
        !ScanDecimal(s, i, f)) {
        return false;
    }
    ms = ClampToInt32(ToMs(h, m, sec, f));
    return true;
}

bool ParseClassicTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs) {
    size_t i = 0;
    int32_t start = 0;
    int32_t end = 0;
    if (!ScanClassicTime(line, i, start) || !ScanArrow(line, i) || !ScanClassicTime(line, i, end)) {
        return false;
    }
    startMs = start;
    endMs = end;
    return true;
}

// A number of minWidth to maxWidth digits at i, nothing before them.
bool ScanDigits(std::string_view s, size_t& i, size_t minWidth, size_t maxWidth, int64_t& value) {
    size_t k = i;
    const size_t n = SkipDigits(s, k);
    if (n < minWidth || n > maxWidth) {
        return false;
    }
    value = DecimalOrZero(s.substr(i, n));
    i = k;
    return true;
}

// One time as real files write it: [H:]MM:SS[(,|.)mmm]. hasMs tells whether
// the milliseconds were there.
bool ScanLooseTime(std::string_view s, size_t& i, int32_t& ms, bool& hasMs) {
    int64_t first = 0, second = 0, third = 0, fraction = 0;
    size_t k = i;
    if (!ScanDigits(s, k, 1, kMaxHourDigits, first) || !ScanLiteral(s, k, ':') ||
        !ScanDigits(s, k, 2, 2, second)) {
        return false;
    }
    bool hours = false;
    size_t afterMinutes = k;
    if (ScanLiteral(s, afterMinutes, ':') && ScanDigits(s, afterMinutes, 2, 2, third)) {
        hours = true;
        k = afterMinutes;
    } else if (k - i != 5) {
        return false;  // without hours the minutes have two digits
    }
    hasMs = false;
    size_t afterSeconds = k;
    if ((ScanLiteral(s, afterSeconds, ',') || ScanLiteral(s, afterSeconds, '.')) &&
        ScanDigits(s, afterSeconds, 1, kMaxMillisecondDigits, fraction)) {
        hasMs = true;
        k = afterSeconds;
    }
    ms = hours ? ClampToInt32(ToMs(first, second, third, fraction))
               : ClampToInt32(ToMs(0, first, second, fraction));
    i = k;
    return true;
}

bool ParseLooseTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs) {
    size_t i = 0;
    SkipSpace(line, i);
    int32_t start = 0;
    int32_t end = 0;
    bool startHasMs = false;
    bool endHasMs = false;
    if (!ScanLooseTime(line, i, start, startHasMs) || !ScanArrow(line, i) ||
        !ScanLooseTime(line, i, end, endHasMs) || startHasMs != endHasMs) {
        return false;
    }
    // What follows the second time must not continue it ("00:00:02,0005").
    if (i < line.size() && !IsSpace(line[i])) {
        return false;
    }
    startMs = start;
    endMs = end;
    return true;
}

// The characters at which markup may begin, or that a line drops.
bool IsSrtMarkupStart(char c) {
    return c == '<' || c == '{' || c == '&' || c == '\n' || c == '\r';
}

bool IsIndexLine(std::string_view t) {
    // White space around the number does not make it something else, nor
    // does the byte-order mark of a file pasted onto the end of another.
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    t = TrimSpace(t);
    if (t.substr(0, kMark.size()) == kMark) {
        t.remove_prefix(kMark.size());
    }
    return !t.empty() && std::all_of(t.begin(), t.end(), IsDigit);
}

}  // namespace

void AppendSrtText(std::string_view line, std::string& out, int* alignment) {
    size_t i = 0;
    while (i < line.size()) {
        // Plain text up to the next character that may start markup, in one go.
        size_t plain = i;
        while (plain < line.size() && !IsSrtMarkupStart(line[plain])) {
            ++plain;
        }
        out.append(line.data() + i, plain - i);
        i = plain;
        if (i >= line.size()) {
            break;
        }
        const char c = line[i];
        if (c == '\n' || c == '\r') {
            ++i;
        } else if (c == '<') {
            MarkupTag tag;
            if (ReadTagAt(line, i, tag)) {
                if (TagNameIs(tag, "br")) {
                    out.push_back('\n');
                }
                i += tag.length;
            } else if (MatchesAt(line, i, "<font") &&
                       (IsSpace(CharAt(line, i + 5)) || CharAt(line, i + 5) == '>')) {
                break;  // an opening font tag cut off by the line end: the rest is its inside
            } else {
                out.push_back(c);
                ++i;
            }
        } else if (c == '{') {
            if (const size_t block = AssBlockLengthAt(line, i)) {
                const AssBlockTags tags =
                    ReadAssBlockTags(line.data() + i + 1, line.data() + i + block - 1);
                if (alignment != nullptr && *alignment == 0) {
                    *alignment = tags.alignment;
                }
                i += block;
            } else {
                out.push_back(c);
                ++i;
            }
        } else if (c == '&') {
            const size_t taken = DecodeEntityAt(line, i, out);
            if (taken == 0) {
                out.push_back(c);
                ++i;
            } else {
                i += taken;
            }
        } else {
            out.push_back(c);
            ++i;
        }
    }
}

std::string StripSrtTags(std::string_view line, int* alignment) {
    std::string out;
    out.reserve(line.size());
    AppendSrtText(line, out, alignment);
    return out;
}

bool LooksLikeSrtTimeLine(std::string_view line) {
    if (line.size() < kMinTimeLineLength) {
        return false;
    }
    return line[2] == ':' || line[5] == ':' || line[8] == ',' || line[12] == ' ';
}

bool ParseSrtTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs) {
    if (LooksLikeSrtTimeLine(line) && ParseClassicTimeLine(line, startMs, endMs)) {
        return true;
    }
    return ParseLooseTimeLine(line, startMs, endMs);
}

FormatSrtStream::FormatSrtStream(std::wstring path) : SubtitleStream(std::move(path)) {}

bool FormatSrtStream::Open() {
    if (!OpenFileForEncoding()) {
        return false;
    }
    fileSize = MeasureFileSize();
    PlaceReader(0);
    return true;
}

void FormatSrtStream::PlaceReader(int64_t offset) {
    holding = false;
    heldLine.clear();
    // A block may start with its time line at the start of the file only.
    previousBlank = offset <= MarkLength();
    PlaceAt(offset);
}

void FormatSrtStream::NextLine() {
    if (holding) {
        line.swap(heldLine);
        holding = false;
    } else if (!ReadLine(line)) {
        line.clear();  // a UTF-16 file already at its end
    }
}

bool FormatSrtStream::GetNext(SubtitleEntry& out, bool& atEnd) {
    SrtState state = SrtState::ExpectIndex;
    int alignment = 0;
    // Where the last text line begins in out.text, and whether it was only
    // digits: an index line, should a time line follow it.
    size_t lastLineStart = 0;
    bool lastLineIsIndex = false;
    auto finish = [&]() {
        out.placement = PlacementForAlignment(alignment);
        return true;
    };
    for (;;) {
        if (!holding && file.Eof()) {
            // A last block that ends the file without a blank line (or
            // without any line break) is complete all the same.
            if (state == SrtState::Text && !out.text.empty()) {
                return finish();
            }
            atEnd = true;
            return false;
        }
        NextLine();
        const bool blank = IsBlank(line);
        const bool afterBlank = previousBlank;
        previousBlank = blank;
        switch (state) {
            case SrtState::ExpectIndex:
                // What a line that is not an index would add to the text (the
                // index error) never reaches an entry: the next index line
                // starts the text afresh. It is not written at all.
                out.text.clear();
                if (afterBlank && !blank && ParseSrtTimeLine(line, out.startMs, out.endMs)) {
                    state = SrtState::Text;  // a block without its index line
                } else if (IsIndexLine(line) || (!blank && IsIndexLine(StripSrtTags(line)))) {
                    state = SrtState::ExpectTime;
                }
                break;
            case SrtState::ExpectTime:
                if (ParseSrtTimeLine(line, out.startMs, out.endMs)) {
                    state = SrtState::Text;
                    break;
                }
                if (IsIndexLine(line)) {
                    break;  // two index lines: the second one counts
                }
                if (!seeking) {
                    Report(LogError, kSrtBadTimeLog + Utf8ToWide(line));
                }
                state = SrtState::ExpectIndex;
                break;
            case SrtState::Text: {
                if (blank) {
                    return finish();
                }
                int32_t start = 0;
                int32_t end = 0;
                if (ParseSrtTimeLine(line, start, end)) {
                    // The next block, without the blank line before it.
                    if (lastLineIsIndex) {
                        out.text.resize(lastLineStart > 0 ? lastLineStart - 1 : 0);
                    }
                    heldLine.swap(line);
                    holding = true;
                    previousBlank = true;
                    return finish();
                }
                if (out.text.size() >= kMaxSubtitleEntryBytes) {
                    break;  // an entry that never ends: the rest is read and left out
                }
                // The line goes straight into the text, and out again when
                // nothing but white space is left of it.
                const size_t before = out.text.size();
                if (before > 0) {
                    out.text.push_back('\n');
                }
                const size_t lineStart = out.text.size();
                AppendSrtText(line, out.text, &alignment);
                const std::string_view t = std::string_view(out.text).substr(lineStart);
                if (IsBlank(t)) {
                    out.text.resize(before);
                    return finish();
                }
                lastLineStart = lineStart;
                lastLineIsIndex = IsIndexLine(t);
                break;
            }
        }
    }
}

void FormatSrtStream::Seek(int32_t ms) {
    if (ms == 0) {
        PlaceReader(0);
        return;
    }
    // A probe starts in the middle of some line: what it reads there is no
    // fault of the file.
    seeking = true;
    SeekByOffset(ms, fileSize, [this](bool atEnd) {
        if (atEnd) {
            Report(LogError, kSrtSeekEndLog);
        }
        Report(LogError, kSrtSeekFailLog);
    });
    seeking = false;
}

}  // namespace vemora
