// The letterbox: pictures much wider than 4:3 are shown on a canvas padded to
// 16:9, and nearly square ones on one padded to 4:3, with black bars above and
// below. These are the geometry and the two writers that put a picture with
// its bars straight into the presentation buffer (each byte written once).
// Plain functions of their arguments: safe on any thread.
#pragma once

#include <cstdint>

#include "present/DecodedPicture.h"

namespace vemora {

// The padded height for a picture of width x height (16:9 for wider pictures,
// 4:3 between 14:9 and 4:3, else the height itself; always even when padded).
int32_t PaddedHeight(int32_t width, int32_t height);
// Rows of black above such a picture once padded (an even number).
int32_t LetterboxTop(int32_t width, int32_t height);

// Writes a packed I420 picture of width x height into dest as the middle of a
// width x padded canvas (I420Layout of width x padded bytes): each plane's
// bars (Y 0, U and V 0x80) above and below, the picture's rows between, its
// luma top rows down, its chroma top / 2 rows down. The bars are written every
// time: the previous picture in dest may have had a subtitle drawn over them.
void WriteLetterboxed(uint8_t* dest, const uint8_t* picture, int32_t width, int32_t height,
                      int32_t padded, int32_t top);
// The same for a picture held as three planes with their strides, for an even
// width and height (the rows of an odd size do not tile the canvas's planes;
// those are packed first and written by WriteLetterboxed).
void WriteLetterboxedPlanes(uint8_t* dest, const DecodedPicture& picture, int32_t padded,
                            int32_t top);

}  // namespace vemora
