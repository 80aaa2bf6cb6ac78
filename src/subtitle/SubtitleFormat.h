// Which parser serves a subtitle file, by its extension, and the factory that
// makes it. The subtitle worker calls DetectSubtitleFormat and then
// CreateSubtitleStream; DetectEncoding and Open are its own next steps.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "subtitle/SubtitleStream.h"

namespace vemora {

enum SubtitleFormat : int32_t {
    SubtitleFormatNone = -1,
    SubtitleFormatAss = 0,  // .ass and .ssa
    SubtitleFormatSmi = 1,
    SubtitleFormatSrt = 2,
    SubtitleFormatVtt = 3,
};

// The format named by the text after the path's last '.', in any letter case
// ("srt", "ass", "ssa", "smi", "vtt"). A path that ends in '.' has none; a path
// without a '.' is compared whole.
SubtitleFormat DetectSubtitleFormat(const std::wstring& path);

// A new, closed stream of the format's parser for path; nullptr for
// SubtitleFormatNone.
std::unique_ptr<SubtitleStream> CreateSubtitleStream(SubtitleFormat format, std::wstring path);

// DetectSubtitleFormat, CreateSubtitleStream, then DetectEncoding and Open
// (whose result does not matter: a stream that could not open reports its end
// at once). nullptr when the extension names no format.
std::unique_ptr<SubtitleStream> OpenSubtitleStream(const std::wstring& path);

// The format's short name: "ass", "smi", "srt", "vtt"; "" for none.
const char* SubtitleFormatName(SubtitleFormat format);

}  // namespace vemora
