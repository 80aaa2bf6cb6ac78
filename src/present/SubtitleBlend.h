// Subtitle blending: picks the items of the overlay list that are current at
// a picture's time, places their rects (centred near the bottom, the top or
// in the middle of the picture, or where a bitmap track put them; lines of
// the same place stacked clear of one another) and alpha-blends them into
// the I420 picture (luma per pixel, chroma per 2x2 block).
//
// Threads: these are plain functions over their arguments. CurrentSubtitles
// and OverlaySubtitles read and change the overlay list and its items, and
// DrawSubtitles reads the items, so their caller holds the list's lock
// (OverlayList::Lock) for the whole time (the clock thread does, with
// notifyLock taken first when it re-delivers a picture). BlendSubtitleRect
// touches only the picture and reads only the rect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Subtitle times are whole milliseconds and picture times come from stream
// timestamps: a picture time within this much of an item's start or end
// counts as on it, so that rounding in either never moves a picture across
// the edge of an item's window.
inline constexpr double kSubtitleTimeSlack = 0.0005;

// At most this many items are drawn on one picture (the first current ones
// in list order; the others wait as if not yet begun): more lines than a
// picture holds, and a bound on the clock thread's work per picture when a
// track puts very many events on screen at once.
inline constexpr size_t kMaxDrawnSubtitles = 32;

// A display time of milliseconds in seconds.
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

// The items current at picture time t (seconds), laid out for a picture of
// width x height, in list order, into *current (at most kMaxDrawnSubtitles
// of them). An item is current from its
// start up to, not including, its end ([start, end)); first every item whose
// end has come is removed from the list and released, and so is a bitmap
// track's display set once a later one of the track has begun (it replaces
// it). Each current item's rects are placed by LayoutSubtitleRects; the
// stack of an item of the bottom or middle places that comes while others
// are on screen is moved up clear of them, one of the top place down, so
// that lines at one place grow upwards (downwards at the top) in the order
// they came and never overlap. An item keeps its place while it is shown,
// also when one below it ends. Bitmap tracks' rects stay where the track put
// them. Marks the current items shown and the others not. The caller holds
// the list's lock.
void CurrentSubtitles(SubtitleOverlayList& overlays, int width, int height, double t,
                      std::vector<SubtitleOverlay*>* current);

// Blends every drawn rect of the items, in order, into the I420 picture of
// width x height. The caller holds the list's lock.
void DrawSubtitles(const std::vector<SubtitleOverlay*>& items, uint8_t* picture, int width,
                   int height);

// CurrentSubtitles and DrawSubtitles for one picture.
void OverlaySubtitles(SubtitleOverlayList& overlays, uint8_t* picture, int width, int height,
                      double t);

}  // namespace vemora
