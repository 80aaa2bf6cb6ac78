/*
 * Reads WebVTT cues one at a time: a line-driven state machine finds a cue, its timing line gives
 * the times and the placement, and its raw text lines are gathered and stripped of markup once the
 * cue is complete. Open must come before Seek, which hands on the file size measured there. What
 * carries over from one GetNext to the next is the file position, a timing line held back because
 * it ended the cue before it, and midBlock, which makes the first read after a jump skip to a
 * blank line.
 */
#include "subtitle/FormatVttStream.h"

#include <algorithm>
#include <limits>

#include "base/Log.h"
#include "platform/CodePage.h"
#include "subtitle/MarkupText.h"
#include "subtitle/TextScan.h"

namespace vemora {

namespace {

constexpr std::string_view kArrow = "-->";
constexpr std::string_view kHeaderWord = "WEBVTT";
constexpr std::string_view kSkippedBlocks[] = {"NOTE", "STYLE", "REGION"};
constexpr size_t kMaxFractionDigits = 3;
// line: percentages below this are the top third, up to kMiddleUpTo the middle.
constexpr int64_t kTopBelowPercent = 34;
// Both limits are compared with the whole part of the percentage: 33.9% still counts as top and
// 66.7% still as middle.
constexpr int64_t kMiddleUpToPercent = 66;

// The fraction digits as milliseconds: ".5" is 500 ms, ".05" 50, ".005" 5.
int64_t FractionMs(std::string_view digits) {
    int64_t ms = DecimalOrZero(digits);
    // Each missing digit is worth a factor of ten: "05" reads as 5, and one step makes it 50.
    // Longer runs would not be scaled down, so the caller checks the width first.
    for (size_t n = digits.size(); n < kMaxFractionDigits; ++n) {
        ms *= 10;
    }
    return ms;
}

// [h+:]mm:ss.ttt at i; i moves past it.
bool ScanTimestamp(std::string_view s, size_t& i, int64_t& ms) {
    // Scans on a copy, so a failure leaves i and ms as they were.
    size_t k = i;
    int64_t parts[3] = {};
    int count = 0;
    for (;;) {
        const size_t start = k;
        const size_t digits = SkipDigits(s, k);
        // The first part may have any number of digits, the later ones exactly two: "1:02.000"
        // passes, "1:2.000" does not.
        if (digits == 0 || (count > 0 && digits != 2)) {
            return false;
        }
        parts[count++] = DecimalOrZero(s.substr(start, digits));
        // Stopping at three parts keeps the array from being overrun; a third ':' is then refused
        // by the test for the fraction mark.
        if (CharAt(s, k) != ':' || count == 3) {
            break;
        }
        ++k;
    }
    if (count < 2) {
        return false;
    }
    if (CharAt(s, k) != '.' && CharAt(s, k) != ',') {
        return false;
    }
    const size_t fractionStart = ++k;
    const size_t fractionDigits = SkipDigits(s, k);
    if (fractionDigits == 0 || fractionDigits > kMaxFractionDigits) {
        return false;
    }
    const int64_t hours = count == 3 ? parts[0] : 0;
    // Indexed from the end, so both forms share this code: "01:02.500" gives parts {1, 2} and
    // 62500 ms, "1:01:02.500" gives {1, 1, 2} and 3662500 ms.
    const int64_t minutes = parts[count - 2];
    const int64_t seconds = parts[count - 1];
    ms = ((std::min<int64_t>(hours, std::numeric_limits<int32_t>::max()) * 60 + minutes) * 60 +
          seconds) *
             1000 +
         FractionMs(s.substr(fractionStart, fractionDigits));
    i = k;
    return true;
}

// Saturates instead of wrapping: "600:00:00.000" is 2160000000 ms and becomes 2147483647.
int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The placement of a line: setting's value ("0", "-1", "10%", "85%,end").
SubtitlePlacement PlacementOfLine(std::string_view value) {
    size_t i = 0;
    int64_t number = 0;
    if (!ScanDecimal(value, i, number)) {
        return SubtitlePlacement::Bottom;  // "auto" and the like
    }
    if (CharAt(value, i) == '.') {
        ++i;
        SkipDigits(value, i);
    }
    // Whatever follows the '%' is ignored, so "85%,end" is placed by 85 alone, at the bottom.
    if (CharAt(value, i) == '%') {
        if (number < kTopBelowPercent) {
            return SubtitlePlacement::Top;
        }
        return number <= kMiddleUpToPercent ? SubtitlePlacement::Middle : SubtitlePlacement::Bottom;
    }
    // Whole lines count from the top when positive, from the bottom when not.
    return number >= 0 ? SubtitlePlacement::Top : SubtitlePlacement::Bottom;
}

// The word must end the line or be followed by white space: "NOTES" is not NOTE and would be taken
// as a cue identifier.
bool StartsWithWord(std::string_view line, std::string_view word) {
    return line.substr(0, word.size()) == word &&
           (line.size() == word.size() || IsSpace(line[word.size()]));
}

bool IsSkippedBlockStart(std::string_view line) {
    return std::any_of(std::begin(kSkippedBlocks), std::end(kSkippedBlocks),
                       [line](std::string_view word) { return StartsWithWord(line, word); });
}

// "<00:00:01.000>" at i: its length, or 0.
size_t InlineTimestampLengthAt(std::string_view text, size_t i) {
    // The length covers both brackets: in the example above the scan stops at the '>' 13
    // characters on, which gives 14.
    if (CharAt(text, i) != '<' || !IsDigit(CharAt(text, i + 1))) {
        return 0;
    }
    size_t k = i + 1;
    int64_t ms = 0;
    if (!ScanTimestamp(text, k, ms) || CharAt(text, k) != '>') {
        return 0;
    }
    return k + 1 - i;
}

}  // namespace

// The outputs are written only after both times have been read, so on false the caller's values
// stay.
bool ParseVttTimingLine(std::string_view line, int32_t& startMs, int32_t& endMs,
                        SubtitlePlacement& placement) {
    size_t i = 0;
    SkipSpace(line, i);
    int64_t start = 0;
    int64_t end = 0;
    if (!ScanTimestamp(line, i, start)) {
        return false;
    }
    SkipSpace(line, i);
    // substr throws for a start past the end, hence the min.
    if (line.substr(std::min(i, line.size()), kArrow.size()) != kArrow) {
        return false;
    }
    i += kArrow.size();
    SkipSpace(line, i);
    if (!ScanTimestamp(line, i, end) || (i < line.size() && !IsSpace(line[i]))) {
        return false;
    }
    startMs = ClampToInt32(start);
    endMs = ClampToInt32(end);
    placement = SubtitlePlacement::Bottom;
    // The settings: name:value pairs separated by white space.
    while (i < line.size()) {
        SkipSpace(line, i);
        const size_t begin = i;
        while (i < line.size() && !IsSpace(line[i])) {
            ++i;
        }
        const std::string_view setting = line.substr(begin, i - begin);
        // Other settings are passed over, and of several line: settings the last one wins.
        if (setting.substr(0, 5) == "line:") {
            placement = PlacementOfLine(setting.substr(5));
        }
    }
    return true;
}

std::string CleanVttText(std::string_view payload) {
    std::string out;
    out.reserve(payload.size());
    int rubyText = 0;  // inside <rt>...</rt>: annotations are not shown
    size_t i = 0;
    while (i < payload.size()) {
        const char c = payload[i];
        if (c == '<') {
            MarkupTag tag;
            if (ReadTagAt(payload, i, tag)) {
                if (TagNameIs(tag, "rt")) {
                    // Stopping at 0 matters for a stray </rt>: at -1 the next <rt> would only get
                    // back to 0 and its annotation would be shown.
                    rubyText = tag.closing ? std::max(rubyText - 1, 0) : rubyText + 1;
                }
                i += tag.length;
                continue;
            }
            if (const size_t stamp = InlineTimestampLengthAt(payload, i)) {
                i += stamp;
                continue;
            }
        }
        // Comes after the tag handling, so that the closing </rt> is still seen while text is
        // being dropped.
        if (rubyText > 0) {
            ++i;
            continue;
        }
        if (c == '&') {
            // Decoded text goes straight to out and is not scanned again, so "&lt;b&gt;" shows as
            // "<b>" and is not removed as a tag.
            if (const size_t taken = DecodeEntityAt(payload, i, out)) {
                i += taken;
                continue;
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

FormatVttStream::FormatVttStream(std::wstring path) : SubtitleStream(std::move(path)) {}

bool FormatVttStream::Open() {
    if (!OpenFileForEncoding()) {
        return false;
    }
    fileSize = MeasureFileSize();
    PlaceReader(0);
    return true;
}

// The held line belongs to the old position and has to go, or the next GetNext would return a cue
// from there.
void FormatVttStream::PlaceReader(int64_t offset) {
    holding = false;
    heldLine.clear();
    // A place inside the file lies in some block: the reader goes on from the
    // blank line after it.
    midBlock = offset > MarkLength();
    PlaceAt(offset);
}

void FormatVttStream::NextLine() {
    if (holding) {
        line.swap(heldLine);
        holding = false;
    } else if (!ReadLine(line)) {
        line.clear();  // a UTF-16 file already at its end
    }
}

void FormatVttStream::ReportBadTiming() {
    Report(LogError, kVttBadTimeLog + Utf8ToWide(line));
}

// Returns one cue per call. atEnd is only ever set to true here, so the caller clears it
// beforehand.
bool FormatVttStream::GetNext(SubtitleEntry& out, bool& atEnd) {
    enum class State { Between, Header, SkipBlock, ExpectTiming, Payload };
    State state = midBlock ? State::SkipBlock : State::Between;
    midBlock = false;
    payload.clear();
    for (;;) {
        // A held line is still to be parsed even when the file has run out, so the end counts only
        // without one.
        if (!holding && file.Eof()) {
            if (state == State::Payload && !payload.empty()) {
                out.text = CleanVttText(payload);
                return true;
            }
            atEnd = true;
            return false;
        }
        NextLine();
        const bool blank = IsBlank(line);
        switch (state) {
            case State::Between:
                if (blank) {
                    break;
                }
                // The order matters: a NOTE line that contains an arrow must be skipped as a
                // comment before the arrow test can take it for a timing line.
                if (StartsWithWord(line, kHeaderWord)) {
                    state = State::Header;  // the header runs to the first blank line
                } else if (IsSkippedBlockStart(line)) {
                    state = State::SkipBlock;
                } else if (line.find(kArrow) != std::string::npos) {
                    if (ParseVttTimingLine(line, out.startMs, out.endMs, out.placement)) {
                        state = State::Payload;
                    } else {
                        ReportBadTiming();
                        state = State::SkipBlock;
                    }
                } else {
                    state = State::ExpectTiming;  // a cue identifier
                }
                break;
            case State::Header:
            case State::SkipBlock:
                if (blank) {
                    state = State::Between;
                }
                break;
            case State::ExpectTiming:
                // An identifier followed by a blank line has no cue and is dropped without a log
                // entry.
                if (blank) {
                    state = State::Between;
                } else if (ParseVttTimingLine(line, out.startMs, out.endMs, out.placement)) {
                    state = State::Payload;
                } else {
                    ReportBadTiming();
                    state = State::SkipBlock;
                }
                break;
            case State::Payload:
                if (blank) {
                    out.text = CleanVttText(payload);
                    return true;
                }
                if (line.find(kArrow) != std::string::npos) {
                    // The next cue, without the blank line before it.
                    heldLine.swap(line);
                    // The next call starts in Between with this line and parses it there as a
                    // timing line.
                    holding = true;
                    out.text = CleanVttText(payload);
                    return true;
                }
                if (!payload.empty()) {
                    payload.push_back('\n');
                }
                // Lines stay raw until the cue ends, so an <rt> opened on one line still hides
                // text on the next.
                payload += line;
                break;
        }
    }
}

void FormatVttStream::Seek(int32_t ms) {
    if (ms == 0) {
        PlaceReader(0);
        return;
    }
    SeekByOffset(ms, fileSize);
}

}  // namespace vemora
