#include "subtitle/FormatAssStream.h"

#include "base/AssOverrides.h"
#include "base/Log.h"
#include "platform/CodePage.h"
#include "subtitle/TextScan.h"

namespace vemora {

namespace {

constexpr std::string_view kEventsSection = "[Events]";
constexpr std::string_view kFormatKey = "format:";
constexpr std::string_view kDialogueKey = "dialogue:";
constexpr std::string_view kStartName = "start";
constexpr std::string_view kEndName = "end";
constexpr std::string_view kTextName = "text";
constexpr char kNoBreakSpace[] = "\xC2\xA0";  // U+00A0 in UTF-8
constexpr int64_t kMsPerHundredth = 10;
constexpr size_t kHundredthsDigits = 2;

bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// A decimal integer read from at most width characters at offset, as %d
// would; 0 without a digit or when the place lies beyond the end.
int64_t NumberAt(std::string_view s, size_t offset, size_t width) {
    return offset >= s.size() ? 0 : DecimalOrZero(s.substr(offset, width));
}

int64_t ToMs(int64_t hours, int64_t minutes, int64_t seconds, int64_t hundredths) {
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + hundredths * kMsPerHundredth;
}

// h:m:s[.cc]: one hour digit, one or two for the minutes and the seconds.
bool ParseFlexibleTime(std::string_view p, int32_t& ms) {
    size_t i = 0;
    size_t k = 0;
    if (SkipDigits(p, k) != 1 || CharAt(p, k) != ':') {
        return false;
    }
    const int64_t hours = p[0] - '0';
    i = ++k;
    const size_t minuteDigits = SkipDigits(p, k);
    if (minuteDigits < 1 || minuteDigits > 2 || CharAt(p, k) != ':') {
        return false;
    }
    const int64_t minutes = DecimalOrZero(p.substr(i, minuteDigits));
    i = ++k;
    const size_t secondDigits = SkipDigits(p, k);
    if (secondDigits < 1 || secondDigits > 2) {
        return false;
    }
    const int64_t seconds = DecimalOrZero(p.substr(i, secondDigits));
    int64_t hundredths = 0;
    if (CharAt(p, k) == '.' || CharAt(p, k) == ',') {
        i = ++k;
        const size_t fractionDigits = SkipDigits(p, k);
        if (fractionDigits == 0) {
            return false;
        }
        hundredths = DecimalOrZero(p.substr(i, std::min(fractionDigits, kHundredthsDigits)));
        if (fractionDigits == 1) {
            hundredths *= 10;  // "0:00:01.5" is a second and a half
        }
    }
    if (k != p.size()) {
        return false;
    }
    ms = static_cast<int32_t>(ToMs(hours, minutes, seconds, hundredths));
    return true;
}

bool IsSectionHeader(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '[';
}

// The part of line after key (lower case) at its start, white space before
// the key allowed; false when the line does not start with key.
bool ValueAfterKey(std::string_view line, std::string_view key, std::string_view& value) {
    size_t i = 0;
    SkipSpace(line, i);
    if (!MatchesAt(line, i, key)) {
        return false;
    }
    value = line.substr(i + key.size());
    return true;
}

}  // namespace

bool ParseAssTime(std::string_view piece, int32_t& ms) {
    ms = 0;
    const std::string_view p = TrimSpace(piece);
    if (ParseFlexibleTime(p, ms)) {
        return true;
    }
    // The fixed places of h:mm:ss.cc.
    if (CharAt(p, 1) != ':' && CharAt(p, 4) != ':' && CharAt(p, 7) != '.') {
        return false;
    }
    const int64_t hours = NumberAt(p, 0, 1);
    const int64_t minutes = NumberAt(p, 2, 2);
    const int64_t seconds = NumberAt(p, 5, 2);
    const int64_t hundredths = NumberAt(p, 8, 2);
    // At most 9:99:99.99, well inside 32 bits.
    ms = static_cast<int32_t>(ToMs(hours, minutes, seconds, hundredths));
    return true;
}

std::string CleanAssText(std::string_view s, int* alignment) {
    std::string out;
    out.reserve(s.size());
    int depth = 0;
    bool drawing = false;
    size_t blockStart = 0;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '{') {
            if (depth == 0) {
                blockStart = i + 1;
            }
            ++depth;
            ++i;
        } else if (c == '}') {
            if (depth == 1) {
                const AssBlockTags tags = ReadAssBlockTags(s.data() + blockStart, s.data() + i);
                if (alignment != nullptr && *alignment == 0) {
                    *alignment = tags.alignment;
                }
                if (tags.drawingLevel >= 0) {
                    drawing = tags.drawingLevel > 0;
                }
            }
            --depth;
            ++i;
        } else if (depth != 0 || drawing) {
            ++i;
        } else if (c == '\\') {
            switch (AssEscapeFor(CharAt(s, i + 1))) {
                case AssEscape::LineBreak:
                    out.push_back('\n');
                    i += 2;
                    break;
                case AssEscape::HardSpace:
                    out += kNoBreakSpace;
                    i += 2;
                    break;
                case AssEscape::None:
                    ++i;  // the backslash goes; what follows is read on its own
                    break;
            }
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

FormatAssStream::FormatAssStream(std::wstring path) : SubtitleStream(std::move(path)) {}

void FormatAssStream::Seek(int32_t ms) {}

bool FormatAssStream::ReadFormatLine(std::string_view formatLine) {
    std::string_view fields;
    if (!ValueAfterKey(formatLine, kFormatKey, fields)) {
        return false;
    }
    int32_t position = 0;
    size_t begin = 0;
    for (;;) {
        const size_t comma = fields.find(',', begin);
        const std::string_view name = TrimSpace(fields.substr(
            begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin));
        auto is = [&name](std::string_view wanted) {
            return name.size() == wanted.size() && MatchesAt(name, 0, wanted);
        };
        if (is(kStartName)) {
            startField = position;
        } else if (is(kEndName)) {
            endField = position;
        } else if (is(kTextName)) {
            textField = position;
        }
        ++position;
        if (comma == std::string_view::npos) {
            break;
        }
        begin = comma + 1;
    }
    fieldCount = position;
    return startField >= 0 && endField >= 0 && textField >= 0;
}

bool FormatAssStream::Open() {
    if (!OpenFileForEncoding()) {
        return false;
    }
    PlaceAt(0);
    for (;;) {
        if (file.Eof()) {
            return true;  // no events section: GetNext reports the end
        }
        if (!ReadLine(line)) {
            line.clear();
        }
        if (Contains(line, kEventsSection)) {
            break;
        }
    }
    while (!file.Eof()) {
        if (!ReadLine(line)) {
            line.clear();
        }
        if (ReadFormatLine(line)) {
            return true;
        }
    }
    return true;
}

bool FormatAssStream::GetNext(SubtitleEntry& out, bool& atEnd) {
    // Without a Start position no event can be timed; every line would be
    // dropped, so the stream ends at once.
    if (file.Eof() || startField < 0 || fieldCount == 0) {
        atEnd = true;
        return false;
    }
    file.Clear();
    if (!ReadLine(line)) {
        line.clear();  // a UTF-16 file already at its end
    }
    if (line.empty()) {
        return false;
    }
    if (IsSectionHeader(line)) {
        inEvents = Contains(line, kEventsSection);
        return false;
    }
    std::string_view fields;
    if (!inEvents || !ValueAfterKey(line, kDialogueKey, fields)) {
        return false;  // Comment, Format and lines of other kinds are not shown
    }

    // The fields the Format line names; the last one takes the rest of the
    // line, commas and all (the text is the last field in every real file).
    int32_t start = 0;
    int32_t end = 0;
    bool timesValid = true;
    std::string_view text;
    size_t p = 0;
    for (int32_t k = 0; k < fieldCount && p <= fields.size(); ++k) {
        const size_t comma = k + 1 < fieldCount ? fields.find(',', p) : std::string_view::npos;
        const std::string_view piece =
            fields.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p);
        int32_t* target = k == startField ? &start : (k == endField ? &end : nullptr);
        if (target != nullptr && !ParseAssTime(piece, *target)) {
            // A malformed time is reported to the log, not drawn on the picture.
            timesValid = false;
            Report(LogError,
                   Utf8ToWide(std::string(kAssTimeError) + std::string(TrimSpace(piece))));
        }
        if (k == textField) {
            text = piece;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        p = comma + 1;
    }
    if (!timesValid || (start == 0 && end == 0)) {
        return false;
    }
    int alignment = 0;
    out.startMs = start;
    out.endMs = end;
    out.text = CleanAssText(text, &alignment);
    out.placement = PlacementForAlignment(alignment);
    return true;
}

}  // namespace vemora
