// FrameStore: the newest picture, handed from Notify (an engine thread) to
// the window's main thread. The mutex guards the stored picture; Put copies
// (the engine's buffer is valid only during Notify) and Take swaps, so the
// main thread never copies a picture and never holds the lock long.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "vemora/vemora.h"

namespace vplay {

class FrameStore {
public:
    // Inside Notify: copies the picture (the engine's buffer is valid only
    // during the call).
    void Put(const VideoFrameInfo& info, uint64_t number, int64_t ptsMs) {
        const size_t need =
            size_t(info.width) * info.height + 2 * size_t(info.width / 2) * (info.height / 2);
        if (info.width <= 0 || info.height <= 0 || info.size < need) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.assign(info.data, info.data + need);
        width_ = info.width;
        height_ = info.height;
        number_ = number;
        format_ = info.format;
        ptsMs_ = ptsMs;
        fresh_ = true;
    }
    // Main thread: moves the newest picture into *out; false when nothing
    // came since the last call. The picture's FrameFormat is format().
    bool Take(std::vector<uint8_t>* out, int* width, int* height, uint64_t* number) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fresh_) {
            return false;
        }
        out->swap(pending_);
        *width = width_;
        *height = height_;
        *number = number_;
        takenFormat_ = format_;
        takenPtsMs_ = ptsMs_;
        fresh_ = false;
        return true;
    }
    // The FrameFormat of the picture Take handed out last (main thread).
    uint32_t format() const { return takenFormat_; }
    // Its time in ms as the engine gave it, -1 when it did not.
    int64_t ptsMs() const { return takenPtsMs_; }

private:
    std::mutex mutex_;  // guards everything below
    std::vector<uint8_t> pending_;
    int width_ = 0;
    int height_ = 0;
    uint64_t number_ = 0;
    uint32_t format_ = 0;
    uint32_t takenFormat_ = 0;
    int64_t ptsMs_ = -1;
    int64_t takenPtsMs_ = -1;
    bool fresh_ = false;
};

}  // namespace vplay
