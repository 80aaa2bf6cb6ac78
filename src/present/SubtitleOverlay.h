// SubtitleOverlay: one rendered subtitle waiting to be blended onto the
// pictures of its time window, and the list the instance keeps them in.
//
// An item holds an FFmpeg AVSubtitle whose flagged rects are palettised
// bitmaps: data[0] is w x h index bytes (rows linesize[0] apart), data[1] a
// 1024-byte palette of 256 entries (A << 24) | (Y << 16) | (U << 8) | V.
//
// Allocation rule: every block reachable from `sub` (the rects array, each
// rect, each rect's data[] blocks, text and ass) comes from FFmpeg's allocator
// (av_malloc and relatives). That is what avcodec_decode_subtitle2 produces,
// what AllocateSubtitleRects and BitmapToSubtitleRect produce, and what
// ReleaseSubtitleOverlay frees. Producers must not put blocks from another
// allocator into an item.
//
// Ownership: an item belongs to exactly one holder at a time. A producer
// (the demuxer's subtitle path, the subtitle worker) owns it until it hands it
// to the instance's OnSubtitle; from then on the instance's overlay list owns
// it. SubtitleOverlayPtr releases it when it goes out of scope.
//
// Threads: an item is touched by one thread at a time; the overlay list is
// guarded by its OverlayList's lock (OverlayList.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vemora {

// Only rects 0 to 7 of an item can be flagged for drawing.
inline constexpr unsigned kMaxOverlayRects = 8;

// Where the blend puts an item's drawn rects on the picture.
enum class OverlayPlacement : uint8_t {
    // Centred and stacked in rect order, the last one ending a margin above
    // the bottom edge.
    Bottom,
    // Centred and stacked, the stack centred between the top and bottom edges.
    Middle,
    // Centred and stacked, the first one starting a margin below the top edge.
    Top,
    // Each rect where its own x and y put it, in picture coordinates: the
    // rects of a bitmap subtitle track, placed by the track.
    AsPlaced,
};

struct SubtitleOverlay {
    // Base time in seconds; the display window is counted from it.
    double pts = 0.0;
    // draw[i] nonzero: rect i carries a bitmap and is drawn.
    uint8_t draw[kMaxOverlayRects] = {};
    OverlayPlacement placement = OverlayPlacement::Bottom;
    // start_display_time and end_display_time are milliseconds from pts;
    // format and pts of the AVSubtitle are not used.
    AVSubtitle sub = {};
    // The number of its producer's last seek when it was made (see
    // FrameQueues::FlushBefore); 0 before any.
    uint64_t seek = 0;
    // Kept by the blend, under the list's lock. shown: the item was current
    // on the last picture blended (the list's back-pressure counts only the
    // items not shown). shift: rows by which its stack was moved from its
    // place, clear of the lines already on screen when it came (negative is
    // up); kept while it is shown, so that a line never jumps.
    bool shown = false;
    int32_t shift = 0;
};

// Frees every rect's blocks, the rects and the rect array, then the item.
// Null is allowed. Null entries in the rects array are skipped.
void ReleaseSubtitleOverlay(SubtitleOverlay* item);

struct SubtitleOverlayDeleter {
    void operator()(SubtitleOverlay* item) const { ReleaseSubtitleOverlay(item); }
};
using SubtitleOverlayPtr = std::unique_ptr<SubtitleOverlay, SubtitleOverlayDeleter>;

// A zeroed item (every draw flag 0, no rects); null when memory cannot be had.
inline SubtitleOverlayPtr MakeSubtitleOverlay() {
    return SubtitleOverlayPtr(new (std::nothrow) SubtitleOverlay());
}

// Gives item->sub `count` zeroed rects, replacing (and freeing) any it had.
// False when memory cannot be had; the item then holds no rects.
bool AllocateSubtitleRects(SubtitleOverlay* item, unsigned count);

// The instance's overlay list, oldest first. It owns its items: removing an
// entry releases it, clearing the list releases them all. Guarded by the
// OverlayList's lock.
using SubtitleOverlayList = std::deque<SubtitleOverlayPtr>;

}  // namespace vemora
