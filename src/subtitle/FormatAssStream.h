// SubStation Alpha parser for .ass and .ssa files. Styles, positions and
// effects are not interpreted: from the [Events] section it takes each
// Dialogue line's start, end and text, drops the override blocks ({...}) and
// turns the line-break codes into line breaks.
//
// Owns its file through SubtitleStream. One thread uses a stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "subtitle/SubtitleStream.h"

namespace vemora {

inline constexpr char kAssTimeError[] = "error: second line is not a time! it's: ";

// An ASS time "h:mm:ss.cc" in milliseconds. False (and ms 0) when the piece
// has none of ':' at 1, ':' at 4, '.' at 7.
bool ParseAssTime(std::string_view piece, int32_t& ms);

// The text of an event without override blocks: "\N" and "\n" become an LF,
// "\h" a non-breaking space, any other backslash is dropped. The brace depth
// is signed: a stray '}' hides the text up to the next '{'.
std::string CleanAssText(std::string_view text);

class FormatAssStream : public SubtitleStream {
public:
    explicit FormatAssStream(std::wstring path);
    ~FormatAssStream() override;

    void Close() override;
    bool GetNext(SubtitleEntry& out, bool& atEnd) override;
    // The reader stays where it is: events are only ever read in file order.
    void Seek(int32_t ms) override;
    bool Open() override;

    int32_t GetStartField() const { return startField; }
    int32_t GetEndField() const { return endField; }
    int32_t GetTextField() const { return textField; }

private:
    // Records the field positions that one Format line names; true once all
    // three are known.
    bool ReadFormatLine(const std::string& line);

    // Positions among the comma-separated fields of an event line, counted
    // from 0; 0 means not found.
    int32_t startField = 0;
    int32_t endField = 0;
    int32_t textField = 0;
    // False once a later section ([Fonts], [Graphics], ...) begins: its lines
    // are not events.
    bool inEvents = true;
};

}  // namespace vemora
