// Per-instance holder of the three workers and the instance's notify lock.
// Owned by the instance; deleted by its destructor after every worker thread
// has ended: first the clock, then the Demuxer, then the subtitle worker.
#pragma once

#include <memory>
#include <mutex>

#include "demux/Demuxer.h"
#include "present/VideoModel.h"

namespace vemora {

class Subtitle;

struct MediaFileShared {
    MediaFileShared();
    ~MediaFileShared();

    std::unique_ptr<CVideoModel> videoModel;
    std::unique_ptr<Demuxer> demuxer;
    // Null until Open finds a subtitle file beside the media file.
    std::unique_ptr<Subtitle> subtitle;

    // sink and every Notify; re-entrant, so that a call made from inside
    // Notify that logs can notify again on the same thread.
    std::recursive_mutex notifyLock;
};

}  // namespace vemora
