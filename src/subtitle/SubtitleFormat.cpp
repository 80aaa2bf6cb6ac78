/*
 * Links a path's extension, a format value, the parser class and a short name through plain
 * comparisons and switches. The format value is the only link between them, so a new format needs
 * a case in detection, creation and naming alike. OpenSubtitleStream chains detection and
 * creation, then prepares the stream for reading.
 */
#include "subtitle/SubtitleFormat.h"

#include "base/Text.h"
#include "subtitle/FormatAssStream.h"
#include "subtitle/FormatSmiStream.h"
#include "subtitle/FormatSrtStream.h"
#include "subtitle/FormatVttStream.h"

namespace vemora {

SubtitleFormat DetectSubtitleFormat(const std::wstring& path) {
    // The search covers the whole path, folders included: "a.b/srt" yields "b/srt", which matches
    // nothing.
    const size_t dot = path.rfind(L'.');
    if (dot != std::wstring::npos && dot + 1 == path.size()) {
        return SubtitleFormatNone;
    }
    const std::wstring extension =
        ToLowerAscii(dot == std::wstring::npos ? std::wstring_view(path)
                                               : std::wstring_view(path).substr(dot + 1));
    if (extension == L"srt") {
        return SubtitleFormatSrt;
    }
    // Both extensions share one parser, so the format value no longer tells them apart.
    if (extension == L"ass" || extension == L"ssa") {
        return SubtitleFormatAss;
    }
    if (extension == L"smi") {
        return SubtitleFormatSmi;
    }
    if (extension == L"vtt") {
        return SubtitleFormatVtt;
    }
    return SubtitleFormatNone;
}

std::unique_ptr<SubtitleStream> CreateSubtitleStream(SubtitleFormat format, std::wstring path) {
    switch (format) {
        case SubtitleFormatAss:
            return std::make_unique<FormatAssStream>(std::move(path));
        case SubtitleFormatSmi:
            return std::make_unique<FormatSmiStream>(std::move(path));
        case SubtitleFormatSrt:
            return std::make_unique<FormatSrtStream>(std::move(path));
        case SubtitleFormatVtt:
            return std::make_unique<FormatVttStream>(std::move(path));
        case SubtitleFormatNone:
            break;
    }
    // Reached for SubtitleFormatNone and for a value outside the enumerators.
    return nullptr;
}

std::unique_ptr<SubtitleStream> OpenSubtitleStream(const std::wstring& path) {
    std::unique_ptr<SubtitleStream> stream = CreateSubtitleStream(DetectSubtitleFormat(path), path);
    if (stream) {
        // Must precede Open: it opens the file itself, sets the encoding and closes it again, and
        // OpenFileForEncoding picks binary or text mode from that encoding.
        stream->DetectEncoding();
        stream->Open();
    }
    return stream;
}

// Returns string literals, so the caller frees nothing and the pointer stays valid.
const char* SubtitleFormatName(SubtitleFormat format) {
    switch (format) {
        case SubtitleFormatAss:
            return "ass";
        case SubtitleFormatSmi:
            return "smi";
        case SubtitleFormatSrt:
            return "srt";
        case SubtitleFormatVtt:
            return "vtt";
        case SubtitleFormatNone:
            break;
    }
    return "";
}

}  // namespace vemora
