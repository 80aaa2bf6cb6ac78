/*
 * Holds overlays in arrival order under one lock, next to a seek threshold that Push and
 * FlushBefore both test, so an outdated overlay goes whether it arrives before or after the flush.
 */
#include "present/OverlayList.h"

#include <algorithm>
#include <utility>

#include "present/BackPressure.h"

namespace vemora {

void OverlayList::Push(SubtitleOverlay* item) {
    if (item == nullptr) {
        return;
    }
    // Owned before the lock is taken, so a refused item is destroyed only after the lock is
    // released.
    SubtitleOverlayPtr owned(item);
    std::lock_guard<std::mutex> lock(lock_);
    // After FlushBefore(5), an overlay numbered 5 is listed and one numbered 4 is released.
    if (owned->seek >= acceptedSeek_) {
        items_.push_back(std::move(owned));
    }
}

bool OverlayList::HasRoom() {
    std::lock_guard<std::mutex> lock(lock_);
    // Overlays already shown count here too, unlike below.
    if (items_.size() >= kMaxListedOverlays) {
        return false;
    }
    const auto waiting = std::count_if(items_.begin(), items_.end(), [](const auto& item) {
        return item != nullptr && !item->shown;
    });
    return static_cast<size_t>(waiting) <= kMaxQueuedOverlays;
}

size_t OverlayList::Count() {
    std::lock_guard<std::mutex> lock(lock_);
    return items_.size();
}

void OverlayList::FlushBefore(uint64_t seek) {
    std::lock_guard<std::mutex> lock(lock_);
    acceptedSeek_ = seek;
    SubtitleOverlayList kept;
    for (SubtitleOverlayPtr& item : items_) {
        if (item && item->seek >= seek) {
            // What it was placed clear of is gone: it is placed afresh, and
            // waits for its time again, on the pictures of the new position.
            item->shown = false;
            item->shift = 0;
            kept.push_back(std::move(item));
        }
    }
    // Order is kept; the dropped overlays are released with the old list, still under the lock.
    items_.swap(kept);
}

void OverlayList::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    items_.clear();
}

void OverlayList::Reset() {
    std::lock_guard<std::mutex> lock(lock_);
    items_.clear();
    acceptedSeek_ = 0;
}

}  // namespace vemora
