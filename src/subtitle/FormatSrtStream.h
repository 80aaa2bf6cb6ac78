// SubRip (.srt) parser: numbered blocks of an index line, a time line and
// text lines, separated by blank lines. Each block becomes one entry; the
// simple inline tags (<b> <i> <u> <font ...> and their closing forms) are
// removed and <br> becomes a line break.
//
// Owns its file through SubtitleStream. One thread uses a stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "subtitle/SubtitleStream.h"

namespace vemora {

inline constexpr char kSrtIndexError[] = "error: first line is not a number! it's: ";
inline constexpr char kSrtTimeError[] = "error: second line is not a time! it's: ";
inline constexpr wchar_t kSrtSeekEndLog[] = L"get next  shibai  EFOF";
inline constexpr wchar_t kSrtSeekFailLog[] = L"get next  shibai";

// The text of one SRT line without its tags, CR and LF; <br> and <br/> give
// an LF. Tags are matched in any letter case; anything that is not one of the
// known tags is kept as written.
std::string StripSrtTags(std::string_view line);

// Reads the start and end of an SRT time line, "h:m:s,ms --> h:m:s,ms" (the
// separator before the milliseconds one or more of ',' '.' ':', any white
// space around the arrow). False unless all ten numbers are there.
bool ParseSrtTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs);

// The quick shape test a time line must pass before it is scanned: longer than
// 26 characters, with ':' at 2 or ':' at 5 or ',' at 8 or ' ' at 12.
bool LooksLikeSrtTimeLine(std::string_view line);

class FormatSrtStream : public SubtitleStream {
public:
    explicit FormatSrtStream(std::wstring path);
    ~FormatSrtStream() override;

    void Close() override;
    bool GetNext(SubtitleEntry& out, bool& atEnd) override;
    // 0 rewinds; otherwise a bisection over byte offsets, one GetNext per
    // probe. A probe that fails ends the seek where the probe left the stream
    // and logs why.
    void Seek(int32_t ms) override;
    bool Open() override;

private:
    int64_t fileSize = 0;  // bytes; the upper end of the seek's bisection
};

}  // namespace vemora
