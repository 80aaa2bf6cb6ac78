// Bitmap subtitles (Blu-ray PGS, DVD and DVB tracks): the palettised rects
// FFmpeg's decoders give, turned into overlay rects the blend draws as they
// stand. Their palette goes from FFmpeg's RGBA form to the overlay's YUVA
// form, and their pixels and place from the track's canvas onto the picture
// the host is sent: scaled when the two sizes differ, moved down by the
// letterbox rows above the picture.
//
// Threads: plain functions over their arguments; the Demuxer's thread calls
// them for the items it decodes.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vemora {

// The RGB to YUV matrix a palette is converted with. A decoder that received
// its palette in YUV and gave it as RGB used one of these two, and the same
// one gives the track's own YUV values back.
enum class SubtitleColourMatrix : uint8_t { Bt601, Bt709 };

// How a track's rects map onto the delivered picture.
struct SubtitleCanvas {
    // The size the track's rect positions and sizes count in.
    int32_t width = 0;
    int32_t height = 0;
    // The decoded picture the canvas covers.
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    // Rows of letterbox above the decoded picture in the delivered one.
    int32_t pictureTop = 0;
};

// One palette entry of FFmpeg's (0xAARRGGBB, full-range RGB) in the overlay's
// form, (A << 24) | (Y << 16) | (U << 8) | V in studio range.
uint32_t RgbaToOverlayYuva(uint32_t argb, SubtitleColourMatrix matrix);

// Turns a decoded bitmap rect into an overlay rect in place: the first
// nb_colors palette entries (at most 256) converted with RgbaToOverlayYuva,
// the index pixels scaled by nearest neighbour from the canvas to the
// picture (each output pixel takes the source pixel under its centre; a
// canvas of the picture's size keeps them as they are), x and y in picture
// coordinates with the letterbox rows added, linesize[0] = w. The rect's
// blocks stay FFmpeg's allocator's. False, with the rect left as the
// decoder gave it, for a rect that is not a bitmap or lacks its blocks, a
// canvas or picture without size, a result larger than any picture, or no
// memory; the caller then leaves the rect undrawn.
bool PlaceBitmapSubtitleRect(AVSubtitleRect* rect, const SubtitleCanvas& canvas,
                             SubtitleColourMatrix matrix);

}  // namespace vemora
