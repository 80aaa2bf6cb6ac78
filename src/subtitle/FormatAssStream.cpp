#include "subtitle/FormatAssStream.h"

#include "base/Log.h"
#include "platform/CodePage.h"

namespace vemora {

namespace {

constexpr std::string_view kEventsSection = "[Events]";
constexpr std::string_view kFormatKey = "Format:";
constexpr std::string_view kDialogueKey = "Dialogue:";
constexpr std::string_view kStartWord = "Start";
constexpr std::string_view kEndWord = "End";
constexpr std::string_view kTextWord = "Text";
constexpr char kNoBreakSpace[] = "\xC2\xA0";  // U+00A0 in UTF-8
constexpr int64_t kMsPerHundredth = 10;

bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

char At(std::string_view s, size_t i) {
    return i < s.size() ? s[i] : '\0';  // a place beyond the end matches nothing
}

// A decimal integer read from at most width characters at offset (white
// space and a sign allowed, up to the first non-digit); 0 without a digit or
// when the place lies beyond the end.
int64_t NumberAt(std::string_view s, size_t offset, size_t width) {
    if (offset >= s.size()) {
        return 0;
    }
    const std::string_view part = s.substr(offset, width);
    size_t i = 0;
    while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
        negative = part[i] == '-';
        ++i;
    }
    int64_t v = 0;
    while (i < part.size() && part[i] >= '0' && part[i] <= '9') {
        v = v * 10 + (part[i] - '0');
        ++i;
    }
    return negative ? -v : v;
}

bool IsSectionHeader(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '[';
}

bool IsDialogueLine(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos &&
           line.substr(first, kDialogueKey.size()) == kDialogueKey;
}

}  // namespace

bool ParseAssTime(std::string_view p, int32_t& ms) {
    ms = 0;
    if (At(p, 1) != ':' && At(p, 4) != ':' && At(p, 7) != '.') {
        return false;
    }
    const int64_t hours = NumberAt(p, 0, 1);
    const int64_t minutes = NumberAt(p, 2, 2);
    const int64_t seconds = NumberAt(p, 5, 2);
    const int64_t hundredths = NumberAt(p, 8, 2);
    const int64_t total =
        ((hours * 60 + minutes) * 60 + seconds) * 1000 + hundredths * kMsPerHundredth;
    ms = static_cast<int32_t>(total);  // at most 9:99:99.99, well inside 32 bits
    return true;
}

std::string CleanAssText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    int depth = 0;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '{') {
            ++depth;
            ++i;
        } else if (c == '}') {
            --depth;
            ++i;
        } else if (depth != 0) {
            ++i;
        } else if (c == '\\') {
            const char next = At(s, i + 1);
            if (next == 'N' || next == 'n') {
                out.push_back('\n');
                i += 2;
            } else if (next == 'h') {
                out += kNoBreakSpace;
                i += 2;
            } else {
                ++i;  // the backslash goes; what follows is read on its own
            }
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

FormatAssStream::FormatAssStream(std::wstring path) : SubtitleStream(std::move(path)) {}

FormatAssStream::~FormatAssStream() {
    FormatAssStream::Close();
}

void FormatAssStream::Close() {
    if (file.IsOpen()) {
        file.Close();
    }
}

void FormatAssStream::Seek(int32_t ms) {}

bool FormatAssStream::ReadFormatLine(const std::string& line) {
    // Pieces that end at a comma, counted from 0.
    int32_t piece = 0;
    size_t begin = 0;
    for (size_t comma = line.find(','); comma != std::string::npos; comma = line.find(',', begin)) {
        const std::string_view text = std::string_view(line).substr(begin, comma - begin);
        if (Contains(text, kTextWord)) {
            textField = piece;
        }
        if (Contains(text, kStartWord)) {
            startField = piece;
        }
        if (Contains(text, kEndWord)) {
            endField = piece;
        }
        ++piece;
        begin = comma + 1;
        if (startField != 0 && endField != 0 && textField != 0) {
            break;
        }
    }
    // A word that only the last piece (or the first) holds gets the last
    // piece's position: the number of commas.
    int32_t commas = 0;
    for (char c : line) {
        commas += c == ',' ? 1 : 0;
    }
    if (textField == 0 && Contains(line, kTextWord)) {
        textField = commas;
    }
    if (startField == 0 && Contains(line, kStartWord)) {
        startField = commas;
    }
    if (endField == 0 && Contains(line, kEndWord)) {
        endField = commas;
    }
    return startField != 0 && endField != 0 && textField != 0;
}

bool FormatAssStream::Open() {
    if (!OpenFileForEncoding()) {
        return false;
    }
    PlaceAt(0);
    std::string line;
    for (;;) {
        if (file.Eof()) {
            return true;  // no events section: GetNext reports the end
        }
        line.clear();
        ReadLine(line);
        if (Contains(line, kEventsSection)) {
            break;
        }
    }
    while (!file.Eof()) {
        line.clear();
        ReadLine(line);
        if (Contains(line, kFormatKey) && ReadFormatLine(line)) {
            return true;
        }
    }
    return true;
}

bool FormatAssStream::GetNext(SubtitleEntry& out, bool& atEnd) {
    // Without a Start position no event can be timed; every line would be
    // dropped, so the stream ends at once.
    if (file.Eof() || startField == 0) {
        atEnd = true;
        return false;
    }
    file.Clear();
    std::string line;
    ReadLine(line);
    if (line.empty()) {
        return false;
    }
    if (IsSectionHeader(line)) {
        inEvents = Contains(line, kEventsSection);
        return false;
    }
    if (!inEvents || !IsDialogueLine(line)) {
        return false;  // Comment, Format and lines of other kinds are not shown
    }

    int32_t start = 0;
    int32_t end = 0;
    bool timesValid = true;
    std::string errors;
    int32_t k = 0;
    size_t p = 0;
    for (size_t comma = line.find(','); comma != std::string::npos; comma = line.find(',', p)) {
        const std::string_view piece = std::string_view(line).substr(p, comma - p);
        int32_t* target = k == startField ? &start : (k == endField ? &end : nullptr);
        if (target != nullptr && !ParseAssTime(piece, *target)) {
            timesValid = false;
            errors += kAssTimeError;
            errors += piece;
        }
        ++k;
        p = comma + 1;
        if (k == textField) {
            break;
        }
    }
    if (!timesValid) {
        // A malformed time is reported to the log, not drawn on the picture.
        Report(LogError, Utf8ToWide(errors));
        return false;
    }
    if (start == 0 && end == 0) {
        return false;
    }
    out.startMs = start;
    out.endMs = end;
    out.text = CleanAssText(std::string_view(line).substr(p));
    return true;
}

}  // namespace vemora
