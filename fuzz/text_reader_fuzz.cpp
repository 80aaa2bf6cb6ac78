// Encoding detection and line reading over arbitrary bytes: the input is
// written to a file, its encoding detected, and every line read to the end.
// Each line must be clean UTF-8 without a line feed, and the reader must reach
// the end of the file within one line per byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "subtitle/SubtitleStream.h"

namespace {

using vemora::SubtitleEntry;
using vemora::SubtitleStream;

// The base class's reader on its own, without a parser above it.
class LineReader final : public SubtitleStream {
public:
    using SubtitleStream::SubtitleStream;

    void Close() override { file.Close(); }
    bool GetNext(SubtitleEntry&, bool& atEnd) override {
        atEnd = true;
        return false;
    }
    void Seek(int32_t) override {}
    bool Open() override { return OpenFileForEncoding(); }

    // Reads every line; returns how many there were.
    size_t ReadEveryLine(size_t byteCount) {
        size_t lines = 0;
        std::string line;
        while (!file.Eof()) {
            if (!ReadLine(line)) {
                break;
            }
            ++lines;
            VEMORA_FUZZ_CHECK(lines <= byteCount + 1);
            VEMORA_FUZZ_CHECK(line.find('\n') == std::string::npos);
            VEMORA_FUZZ_CHECK(vemora::fuzz::IsCleanUtf8(line));
        }
        return lines;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LineReader reader(vemora::fuzz::WriteScratchFile("input.txt", data, size));
    reader.SetLogSink([](uint32_t, const std::wstring&) {});
    reader.SetLegacyCodePage(vemora::fuzz::PickLegacyCodePage(data, size));
    reader.DetectEncoding();
    const vemora::TextEncoding encoding = reader.GetEncoding();
    VEMORA_FUZZ_CHECK(encoding >= vemora::Utf16NoBom && encoding <= vemora::Utf32Bom);
    // The file is read in chunks; the whole-buffer test must agree with it.
    const bool utf8Mark = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    if (!utf8Mark) {
        VEMORA_FUZZ_CHECK((encoding == vemora::Utf8NoBom) ==
                          vemora::IsTextUtf8(data, static_cast<int64_t>(size)));
    }
    if (reader.Open()) {
        reader.ReadEveryLine(size);
    }
    reader.Close();
    return 0;
}
