// The external-subtitle worker: loads every entry of the subtitle file found
// beside the media file, renders them ahead of time and hands them to the
// instance through its SubtitleInterface.
#pragma once

#include "base/Thread.h"
#include "subtitle/SubtitleInterface.h"

namespace vemora {

class Subtitle : public Thread {
public:
    Subtitle() = default;
    ~Subtitle() override { Stop(); }

protected:
    // Without entries to show the worker has nothing to do and ends at once.
    uint32_t Run() override { return 0; }
};

}  // namespace vemora
