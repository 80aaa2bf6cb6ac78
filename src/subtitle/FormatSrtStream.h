// SubRip (.srt) parser: blocks of an index line, a time line and text lines,
// separated by blank lines. Each block becomes one entry.
//
// Real files bend every rule of the format, and the parser follows them:
//   - a line of white space only ends a block, as an empty one does;
//   - a time line may have 1-3 hour digits or none ("00:02,000 --> 00:04,000"),
//     no milliseconds ("00:00:02 --> 00:00:04"), and ',' or '.' before the
//     milliseconds; anything after the second time is ignored;
//   - the index line may be missing: a time line after a blank line (or at the
//     start of the file) starts a block, and so does a time line inside a
//     block's text (the blank line before it was left out; an index line just
//     above it is not text);
//   - every tag is removed from the text (<b>, </i>, <font ...>, <span ...>,
//     <s>, "< u>"), and <br> in any form is a line break;
//   - SubStation override blocks ("{\an8}", "{\i1}") are removed, and an
//     alignment among them becomes the entry's placement;
//   - entities are decoded ("&amp;", "&eacute;", "&#39;");
//   - a '<' or '{' that opens nothing stays text ("I <3 you", "{laughs}").
// A time line that cannot be read is logged at level 1, once per block, and
// its block is skipped.
//
// Owns its file through SubtitleStream. One thread uses a stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "subtitle/SubtitleStream.h"

namespace vemora {

inline constexpr wchar_t kSrtSeekEndLog[] = L"get next  shibai  EFOF";
inline constexpr wchar_t kSrtSeekFailLog[] = L"get next  shibai";
// Logged, followed by the line, for a block whose time line cannot be read.
inline constexpr wchar_t kSrtBadTimeLog[] = L"FormatSrtStream::GetNext: not a time line: ";

// The text of one SRT line without its markup (tags, override blocks, CR and
// LF), its entities decoded; <br> in any form gives an LF. When alignment is
// given and it is 0, the first \an or \a alignment of the line's override
// blocks is stored there.
std::string StripSrtTags(std::string_view line, int* alignment = nullptr);
// The same, appended to out.
void AppendSrtText(std::string_view line, std::string& out, int* alignment);

// Reads the start and end of an SRT time line. Two forms are taken: the
// classic scan "h:m:s,ms --> h:m:s,ms" (the separator before the milliseconds
// one or more of ',' '.' ':', any white space around the arrow) of a line that
// passes LooksLikeSrtTimeLine, and the forms real files use: each time
// [H:]MM:SS[,mmm] with 1-3 hour digits or none, ',' or '.' before 1-3
// millisecond digits or no milliseconds at all (both times alike). The
// milliseconds count as written ("5" is 5 ms). False for anything else.
bool ParseSrtTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs);

// The quick shape test of the classic form: longer than 26 characters, with
// ':' at 2 or ':' at 5 or ',' at 8 or ' ' at 12.
bool LooksLikeSrtTimeLine(std::string_view line);

class FormatSrtStream : public SubtitleStream {
public:
    explicit FormatSrtStream(std::wstring path);

    bool GetNext(SubtitleEntry& out, bool& atEnd) override;
    // 0 rewinds; otherwise a bisection over byte offsets, one GetNext per
    // probe. A probe that fails ends the seek where the probe left the stream
    // and logs why.
    void Seek(int32_t ms) override;
    bool Open() override;

private:
    // Clears the states and the line held back, and places the reader at
    // offset.
    void PlaceReader(int64_t offset) override;
    // Reads the next line into line, or takes the one held back.
    void NextLine();

    int64_t fileSize = 0;  // bytes; the upper end of the seek's bisection
    std::string line;      // the line being looked at
    std::string heldLine;  // a time line that ended the last block: the next one's
    bool holding = false;
    bool previousBlank = true;  // the line before this one was blank, or there was none
    bool seeking = false;       // inside Seek: the probes log no faults
};

}  // namespace vemora
