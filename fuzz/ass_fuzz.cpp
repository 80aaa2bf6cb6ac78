// The ASS/SSA parser over arbitrary bytes, driven to the end of its input and
// through its seeks.
#include "ParserDriver.h"
#include "subtitle/FormatAssStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vemora::fuzz::DriveParser<vemora::FormatAssStream>("input.ass", data, size,
                                                       vemora::fuzz::SeekToStart::StaysPut);
    return 0;
}
