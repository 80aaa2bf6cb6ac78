#include "present/VideoModel.h"

#include <cstdlib>
#include <cstring>

#include "base/Boundary.h"
#include "base/Log.h"
#include "present/I420Layout.h"

namespace vemora {

CVideoModel::~CVideoModel() {
    FreeBuffer();
}

int32_t CVideoModel::Start() {
    if (!stopped.load()) {
        return 0;
    }
    if (thread_.IsRunaway()) {
        return -1;  // the old clock thread may still use the buffer and the renderer
    }
    stopped.store(false);
    wake_.Reset();  // a Stop that found no sleeper leaves the event set
    if (buffer != nullptr) {
        std::memset(buffer, 0, bufferSize);
    }
    if (!thread_.Start(&CVideoModel::ThreadBody, this)) {
        stopped.store(true);
        return -1;
    }
    thread_.SetPriority(platform::ThreadPriority::AboveNormal);
    return 0;
}

int32_t CVideoModel::Stop() {
    if (stopped.load() && !thread_.IsStarted()) {
        return 0;
    }
    stopped.store(true);
    wake_.Set();
    // A clock thread that outlives its forced end (a host that never returns
    // from Notify, say) may still use this object and its renderer: the owner
    // keeps both (see base/Thread.h).
    if (!thread_.Join(kStopWaitMs) && !thread_.Terminate()) {
        Log(LogError,
            L"CVideoModel::Stop: the clock thread did not end in time, not even when ended by "
            L"force (or it is inside the host's Notify, where it is not ended); its instance "
            L"is kept for the life of the process");
    }
    return 0;
}

void CVideoModel::SetIntervalNow(int32_t ms) {
    interval.store(ms);
    // A wake that finds no sleeper stays set and only cuts the next sleep
    // short: one early tick, which presents nothing that is not due.
    wake_.Set();
}

void CVideoModel::ResizeBuffer(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) {
        return;
    }
    FreeBuffer();
    width = w;
    height = h;
    bufferSize = static_cast<uint32_t>(I420LayoutOf(int64_t{w} + 1, int64_t{h} + 1).totalBytes);
    buffer = static_cast<uint8_t*>(std::malloc(bufferSize));
    if (buffer == nullptr) {
        bufferSize = 0;
    }
}

void CVideoModel::FreeBuffer() {
    if (buffer != nullptr) {
        std::free(buffer);
        buffer = nullptr;
        bufferSize = 0;
    }
}

uint32_t CVideoModel::ThreadBody(void* self) {
    auto* clock = static_cast<CVideoModel*>(self);
    LogOrigin origin(clock->logOrigin_);
    return AtBoundary(L"CVideoModel::Run", platform::kForcedExitCode, [clock]() -> uint32_t {
        while (!clock->stopped.load()) {
            clock->wake_.WaitFor(static_cast<uint32_t>(clock->interval.load()));
            if (clock->stopped.load()) {
                break;  // no tick after a stop: Close is taking the clock down
            }
            if (VideoModelInterface* r = clock->renderer.load()) {
                r->OnRender(&clock->buffer, &clock->bufferSize, &clock->width, &clock->height);
            }
        }
        return 0;
    });
}

}  // namespace vemora
