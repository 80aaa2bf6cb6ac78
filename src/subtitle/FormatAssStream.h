// SubStation Alpha parser for .ass and .ssa files. Styles, positions and
// effects are not interpreted: from the [Events] section it takes each
// Dialogue line's start, end and text, drops the override blocks ({...}),
// turns the line-break codes into line breaks and keeps the alignment of an
// \an or \a code as the entry's placement.
//
// The fields of an event line are those the [Events] section's Format line
// names, in whatever order it names them. Times are h:mm:ss.cc, with one or
// two digits for the minutes and the seconds (karaoke tools write 0:0:0.04).
// A time that cannot be read is logged at level 1, one message per time, and
// its event is skipped.
//
// Owns its file through SubtitleStream. One thread uses a stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "subtitle/SubtitleStream.h"

namespace vemora {

inline constexpr char kAssTimeError[] = "error: second line is not a time! it's: ";

// An ASS time in milliseconds. Read as h:m:s.cc (one hour digit, one or two
// digits for the minutes and the seconds, and hundredths from the first two
// digits after the '.' or ',', if any; white space around it allowed).
// Otherwise by the fixed places of h:mm:ss.cc: taken when the piece has ':'
// at 1, ':' at 4 or '.' at 7, each number read from its place. False (and ms
// 0) when neither reading takes the piece.
bool ParseAssTime(std::string_view piece, int32_t& ms);

// The text of an event without override blocks: "\N" and "\n" become an LF,
// "\h" a non-breaking space, any other backslash is dropped, and the drawing
// commands after a {\p1} (any non-zero level) up to a {\p0} are dropped. The
// brace depth is signed: a stray '}' hides the text up to the next '{'. When
// alignment is given and it is 0, the first \an or \a alignment is stored there.
std::string CleanAssText(std::string_view text, int* alignment = nullptr);

class FormatAssStream : public SubtitleStream {
public:
    explicit FormatAssStream(std::wstring path);

    bool GetNext(SubtitleEntry& out, bool& atEnd) override;
    // The reader stays where it is: events are only ever read in file order.
    void Seek(int32_t ms) override;
    bool Open() override;

    // Positions of the fields among those of an event line, counted from 0;
    // -1 while the Format line has not named them. Tests only.
    int32_t GetStartFieldForTesting() const { return startField; }
    int32_t GetEndFieldForTesting() const { return endField; }
    int32_t GetTextFieldForTesting() const { return textField; }

private:
    // Records the field positions that one Format line names; true once all
    // three are known.
    bool ReadFormatLine(std::string_view line);

    int32_t startField = -1;
    int32_t endField = -1;
    int32_t textField = -1;
    int32_t fieldCount = 0;  // fields the Format line names
    // False once a later section ([Fonts], [Graphics], ...) begins: its lines
    // are not events.
    bool inEvents = true;
    std::string line;  // the line being looked at
};

}  // namespace vemora
