// The WebVTT parser over arbitrary bytes, driven to the end of its input and
// through its seeks.
#include "ParserDriver.h"
#include "subtitle/FormatVttStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vemora::fuzz::DriveParser<vemora::FormatVttStream>("input.vtt", data, size,
                                                       vemora::fuzz::SeekToStart::Rewinds);
    return 0;
}
