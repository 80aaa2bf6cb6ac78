// Subtitle blending: picks the current item of the overlay list for a
// picture's time, places its rects (centred near the bottom, the top or in
// the middle of the picture, or where a bitmap track put them) and
// alpha-blends them into the I420 picture (luma per pixel, chroma per 2x2
// block).
//
// Threads: these are plain functions over their arguments. OverlaySubtitles
// reads and changes the overlay list, so its caller holds the list's lock
// (OverlayList::Lock) for the whole call (the clock thread does, with notifyLock taken
// first when it re-delivers a picture). BlendSubtitleRect touches only the
// picture and reads only the rect.
#pragma once

#include <cstdint>

#include "present/SubtitleOverlay.h"

namespace vemora {

// Rows between the lowest drawn rect and the bottom edge of the picture.
inline constexpr int kSubtitleBottomMargin = 40;
// Rows between the top edge and the highest drawn rect of a top-placed item.
inline constexpr int kSubtitleTopMargin = kSubtitleBottomMargin;

// The three planes of a picture: addresses and row lengths in bytes.
struct I420Planes {
    uint8_t* data[3] = {};
    int linesize[3] = {};
};

// The planes of an I420 picture of width x height in one buffer: Y at 0 (rows
// width apart), U at width * height and V at width * height * 5 / 4 (rows
// width / 2 apart).
I420Planes I420PlanesOf(uint8_t* picture, int width, int height);

// A display time of milliseconds in seconds, computed in single precision
// (the milliseconds as a float divided by 1000) and widened to double.
double SubtitleDisplaySeconds(uint32_t milliseconds);

// Blends one palettised rect at (rect.x, rect.y) into a picture of width x
// height. The rect is moved inside the picture; only a rect larger than the
// picture loses its right or bottom part. Chroma samples are written only
// where the picture has them (width / 2 x height / 2), so an odd-sized
// picture's last luma column or row gets no chroma change instead of a write
// past its planes. A rect without index or palette block, or with rows
// shorter than its width, is not drawn.
void BlendSubtitleRect(const I420Planes& planes, const AVSubtitleRect& rect, int width, int height);

// Sets x and y of the item's drawn rects by its placement: each centred,
// stacked top to bottom in rect order, and the stack placed so that the last
// rect ends kSubtitleBottomMargin rows above the bottom edge (Bottom), the
// first starts kSubtitleTopMargin rows below the top edge (Top), or the stack
// is centred between them (Middle, its top at (height - stack) / 2). An
// AsPlaced item keeps the positions its rects carry.
void LayoutSubtitleRects(SubtitleOverlay& item, int width, int height);

// Draws the subtitle that is current at picture time t (seconds) into the
// I420 picture of width x height. Every item at the front that is over (t
// past its end, or past the next item's base time) is removed from the list
// and released; the first item that is not is this picture's: its rects are
// laid out and, once t reaches its start, blended. So when one item ends and
// the next has begun, the next is drawn on that very picture. The caller
// holds the list's lock.
// alreadyDrawn names the item this picture carries already (a picture sent
// again while paused or ended): that item is not blended a second time,
// since blending is not idempotent at the glyphs' edges and the picture
// would change with every re-delivery. Returns the item the picture carries
// afterwards (null: none).
const SubtitleOverlay* OverlaySubtitles(SubtitleOverlayList& overlays, uint8_t* picture, int width,
                                        int height, double t, const SubtitleOverlay* alreadyDrawn);
void OverlaySubtitles(SubtitleOverlayList& overlays, uint8_t* picture, int width, int height,
                      double t);

}  // namespace vemora
