#include "subtitle/FormatSrtStream.h"

#include <algorithm>
#include <limits>

#include "base/Log.h"
#include "base/Text.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {

namespace {

constexpr size_t kMinTimeLineLength = 27;  // a time line is longer than 26 characters
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kMinutesPerHour = 60;

enum class SrtState { ExpectIndex, ExpectTime, Text };

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when text continues at i with word, compared without letter case.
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

// Length of a whole "<br>", "<br/>" or "<br />" tag at i, or 0.
size_t LineBreakTagAt(std::string_view text, size_t i) {
    for (std::string_view tag : {"<br>", "<br/>", "<br />"}) {
        if (MatchesAt(text, i, tag)) {
            return tag.size();
        }
    }
    return 0;
}

// Length of a whole simple style tag at i (<b> <i> <u> </b> </i> </u>,
// </font>), or 0.
size_t StyleTagAt(std::string_view text, size_t i) {
    for (std::string_view tag : {"<b>", "<i>", "<u>", "</b>", "</i>", "</u>", "</font>"}) {
        if (MatchesAt(text, i, tag)) {
            return tag.size();
        }
    }
    return 0;
}

// An opening font tag with or without attributes: "<font>" or "<font" and
// white space.
bool FontTagStartsAt(std::string_view text, size_t i) {
    if (!MatchesAt(text, i, "<font")) {
        return false;
    }
    const size_t next = i + 5;
    return next < text.size() && (text[next] == '>' || IsSpace(text[next]));
}

// Scanning in the manner of sscanf's %d: optional white space, an optional
// sign and at least one digit. The value saturates instead of overflowing.
bool ScanNumber(std::string_view s, size_t& i, int64_t& value) {
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i >= s.size() || !IsDigit(s[i])) {
        return false;
    }
    constexpr int64_t kCap = std::numeric_limits<int32_t>::max();
    int64_t v = 0;
    while (i < s.size() && IsDigit(s[i])) {
        v = std::min(v * 10 + (s[i] - '0'), kCap);
        ++i;
    }
    value = negative ? -v : v;
    return true;
}

bool ScanLiteral(std::string_view s, size_t& i, char c) {
    if (i < s.size() && s[i] == c) {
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

void SkipSpace(std::string_view s, size_t& i) {
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
}

// One "h:m:s<sep>f" time; the result in milliseconds, clamped to 32 bits.
bool ScanTime(std::string_view s, size_t& i, int32_t& ms) {
    int64_t h = 0, m = 0, sec = 0, f = 0;
    if (!ScanNumber(s, i, h) || !ScanLiteral(s, i, ':') || !ScanNumber(s, i, m) ||
        !ScanLiteral(s, i, ':') || !ScanNumber(s, i, sec) || !ScanSeparatorRun(s, i) ||
        !ScanNumber(s, i, f)) {
        return false;
    }
    const int64_t total = ((h * kMinutesPerHour + m) * kSecondsPerMinute + sec) * kMsPerSecond + f;
    ms = static_cast<int32_t>(std::clamp<int64_t>(total, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
    return true;
}

bool IsIndexLine(std::string_view t) {
    // Trailing white space after the number does not make it something else.
    while (!t.empty() && IsSpace(t.back())) {
        t.remove_suffix(1);
    }
    return !t.empty() && std::all_of(t.begin(), t.end(), IsDigit);
}

}  // namespace

std::string StripSrtTags(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool keep = true;  // off inside an opening font tag, until its '>'
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '\n' || c == '\r') {
            ++i;
        } else if (!keep) {
            keep = c == '>';
            ++i;
        } else if (c != '<') {
            out.push_back(c);
            ++i;
        } else if (const size_t br = LineBreakTagAt(line, i)) {
            out.push_back('\n');
            i += br;
        } else if (const size_t style = StyleTagAt(line, i)) {
            i += style;
        } else if (FontTagStartsAt(line, i)) {
            keep = false;  // everything up to and including the next '>' goes
            i += 5;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

bool LooksLikeSrtTimeLine(std::string_view line) {
    if (line.size() < kMinTimeLineLength) {
        return false;
    }
    return line[2] == ':' || line[5] == ':' || line[8] == ',' || line[12] == ' ';
}

bool ParseSrtTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs) {
    size_t i = 0;
    int32_t start = 0;
    int32_t end = 0;
    if (!ScanTime(line, i, start)) {
        return false;
    }
    SkipSpace(line, i);
    if (!ScanLiteral(line, i, '-') || !ScanLiteral(line, i, '-') || !ScanLiteral(line, i, '>')) {
        return false;
    }
    SkipSpace(line, i);
    if (!ScanTime(line, i, end)) {
        return false;
    }
    startMs = start;
    endMs = end;
    return true;
}

FormatSrtStream::FormatSrtStream(std::wstring path) : SubtitleStream(std::move(path)) {}

FormatSrtStream::~FormatSrtStream() {
    FormatSrtStream::Close();
}

void FormatSrtStream::Close() {
    if (file.IsOpen()) {
        file.Close();
    }
}

bool FormatSrtStream::Open() {
    if (!OpenFileForEncoding()) {
        return false;
    }
    fileSize = MeasureFileSize();
    PlaceAt(0);
    return true;
}

bool FormatSrtStream::GetNext(SubtitleEntry& out, bool& atEnd) {
    SrtState state = SrtState::ExpectIndex;
    for (;;) {
        if (file.Eof()) {
            // A last block that ends the file without a blank line (or
            // without any line break) is complete all the same.
            if (state == SrtState::Text && !out.text.empty()) {
                return true;
            }
            atEnd = true;
            return false;
        }
        std::string line;
        ReadLine(line);
        switch (state) {
            case SrtState::ExpectIndex: {
                out.text.clear();
                const std::string t = StripSrtTags(line);
                if (IsIndexLine(t)) {
                    state = SrtState::ExpectTime;
                } else {
                    out.text += kSrtIndexError;
                    out.text += t;
                }
                break;
            }
            case SrtState::ExpectTime:
                if (!LooksLikeSrtTimeLine(line)) {
                    out.text += kSrtTimeError;
                    out.text += line;
                    state = SrtState::ExpectIndex;
                } else if (ParseSrtTimeLine(line, out.startMs, out.endMs)) {
                    state = SrtState::Text;
                } else {
                    state = SrtState::ExpectIndex;
                }
                break;
            case SrtState::Text: {
                const std::string t = StripSrtTags(line);
                if (t.empty()) {
                    return true;
                }
                if (out.text.size() >= kMaxSubtitleEntryBytes) {
                    break;  // an entry that never ends: the rest is read and left out
                }
                if (!out.text.empty()) {
                    out.text.push_back('\n');
                }
                out.text += t;
                break;
            }
        }
    }
}

void FormatSrtStream::Seek(int32_t ms) {
    if (ms == 0) {
        PlaceAt(0);
        return;
    }
    const auto found = FindStartIndex(static_cast<uint64_t>(fileSize), ms,
                                      [this](uint64_t offset, int32_t& startMs) {
                                          PlaceAt(static_cast<int64_t>(offset));
                                          SubtitleEntry probe;
                                          bool atEnd = false;
                                          if (!GetNext(probe, atEnd)) {
                                              if (atEnd) {
                                                  Report(LogError, kSrtSeekEndLog);
                                              }
                                              Report(LogError, kSrtSeekFailLog);
                                              return false;
                                          }
                                          startMs = probe.startMs;
                                          return true;
                                      });
    if (found) {
        PlaceAt(static_cast<int64_t>(*found));
    }
}

}  // namespace vemora
