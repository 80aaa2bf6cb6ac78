// The subtitle overlays waiting for their time, oldest first, between their
// producers (the Demuxer's embedded subtitles, the subtitle worker) and the
// render tick that draws them on the pictures.
//
// Owns: every listed overlay (removing an entry releases its item). Its lock
// (Lock()) guards the list and the accepted seek number.
//
// Threads: Push and HasRoom from the Demuxer's thread and the subtitle
// worker's; the render tick holds Lock() while it lays out and draws the
// front items (Items()), so that no other thread releases one meanwhile; host
// threads flush and clear it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "present/SubtitleOverlay.h"

namespace vemora {

class OverlayList {
public:
    OverlayList() = default;
    OverlayList(const OverlayList&) = delete;
    OverlayList& operator=(const OverlayList&) = delete;

    // Appends an overlay; the list owns it from now on (null is ignored, and
    // one made before the last flush's seek is released). No limit here: the
    // senders ask HasRoom first.
    void Push(SubtitleOverlay* item);
    // Room for another overlay? While at most kMaxQueuedOverlays of the
    // listed ones are waiting for their time (not shown on the last picture
    // blended) and fewer than kMaxListedOverlays are listed in all.
    bool HasRoom();
    size_t Count();

    // Overlays are numbered by their producer's own seeks (the subtitle
    // worker's, or the Demuxer's for embedded subtitles: one of the two at a
    // time): those before `seek` are dropped, and refused from now on. What
    // came after the request stays, to be placed afresh on the new position's
    // pictures.
    void FlushBefore(uint64_t seek);
    // Releases every overlay (those before the last flush's seek stay
    // refused).
    void Clear();
    // Releases every overlay and accepts every one again.
    void Reset();

    // The list itself, for the blender on the clock thread and the host's
    // subtitle choices: touch Items() only while holding Lock().
    std::mutex& Lock() { return lock_; }
    SubtitleOverlayList& Items() { return items_; }

private:
    std::mutex lock_;
    SubtitleOverlayList items_;  // under lock_, oldest first
    uint64_t acceptedSeek_ = 0;  // under lock_
};

}  // namespace vemora
