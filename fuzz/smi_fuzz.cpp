// The SAMI parser over arbitrary bytes, driven to the end of its input and
// through its seeks.
#include "ParserDriver.h"
#include "subtitle/FormatSmiStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vemora::fuzz::DriveParser<vemora::FormatSmiStream>("input.smi", data, size,
                                                       vemora::fuzz::SeekToStart::Rewinds);
    return 0;
}
