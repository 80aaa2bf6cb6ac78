// The picture the Demuxer hands to the presentation: a decoded YUV 4:2:0
// picture as the decoder (or the scaler) left it, and the one routine that
// packs it into the engine's I420 layout (I420Layout.h). The video queue
// packs it, or keeps a reference to its decoder frame and packs it when the
// picture is presented.
#pragma once

#include <cstdint>

struct AVFrame;

namespace vemora {

// Three planes, each with its own stride. Valid only during the OnVideoFrame
// call. When the planes are a reference-counted decoder frame, `frame` is that
// frame: a receiver that keeps a reference to it (av_frame_ref) keeps the
// planes without copying them, and the decoder's frame pool makes it new
// pictures meanwhile. Null for the scaler's output, which the next picture
// overwrites.
struct DecodedPicture {
    const uint8_t* data[3] = {};
    int32_t linesize[3] = {};
    int32_t width = 0;
    int32_t height = 0;
    const AVFrame* frame = nullptr;
    // Byte position of the picture's packet in the input, -1 unknown.
    int64_t position = -1;
};

// Packs a picture into one I420 buffer of size bytes, rows back to back: Y
// (height rows of width bytes), then U and V (height / 2 rows of width / 2
// bytes each). size is at least what those rows need (OnVideoFrame's size
// is); bytes beyond them (odd sizes only) are set to 0.
void PackDecodedPicture(const DecodedPicture& picture, uint8_t* dest, uint32_t size);

}  // namespace vemora
