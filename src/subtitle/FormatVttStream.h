// WebVTT (.vtt) parser. After the WEBVTT header, each cue is an optional
// identifier line, a timing line "[hh:]mm:ss.ttt --> [hh:]mm:ss.ttt
// [settings]" and payload lines up to a blank line; NOTE, STYLE and REGION
// blocks are passed over. Of the cue settings only line: is read: a line
// counted from the top (line:0, line:2) or a position in the upper third
// (line:10%) places the entry at the top, one in the middle third in the
// middle. The payload loses its tags (<c.class>, <v Name>, <i>, <b>, <u>,
// <lang>, <ruby> with its <rt> annotations, inline timestamps <00:00:01.000>)
// and has its entities decoded. A timing line that cannot be read is logged
// at level 1 and its cue skipped.
//
// Owns its file through SubtitleStream. One thread uses a stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "subtitle/SubtitleStream.h"

namespace vemora {

// Logged, followed by the line, for a cue whose timing line cannot be read.
inline constexpr wchar_t kVttBadTimeLog[] = L"FormatVttStream::GetNext: not a timing line: ";

// Reads a cue timing line: start, end and the placement its line: setting
// asks for. False when the two times cannot be read.
bool ParseVttTimingLine(std::string_view line, int32_t& startMs, int32_t& endMs,
                        SubtitlePlacement& placement);

// The display text of a cue's payload (its lines joined by LF): tags and
// inline timestamps removed, ruby annotations dropped, entities decoded.
std::string CleanVttText(std::string_view payload);

class FormatVttStream : public SubtitleStream {
public:
    explicit FormatVttStream(std::wstring path);

    bool GetNext(SubtitleEntry& out, bool& atEnd) override;
    // 0 rewinds; otherwise a bisection over byte offsets, one GetNext per
    // probe; a probe that fails ends the seek where it left the stream.
    void Seek(int32_t ms) override;
    bool Open() override;

private:
    void PlaceReader(int64_t offset) override;
    void NextLine();
    void ReportBadTiming();

    int64_t fileSize = 0;
    std::string line;
    std::string heldLine;  // a timing line that ended the cue before it
    bool holding = false;
    bool midBlock = false;  // placed inside the file: skip to the next blank line
    std::string payload;
};

}  // namespace vemora
