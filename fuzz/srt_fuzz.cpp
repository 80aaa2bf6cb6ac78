// The SubRip parser over arbitrary bytes, driven to the end of its input and
// through its seeks.
#include "ParserDriver.h"
#include "subtitle/FormatSrtStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vemora::fuzz::DriveParser<vemora::FormatSrtStream>("input.srt", data, size,
                                                       vemora::fuzz::SeekToStart::Rewinds);
    return 0;
}
