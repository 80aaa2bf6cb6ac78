#include "base/Thread.h"

#include "base/Log.h"

namespace vemora {

Thread::~Thread() {
    // A derived destructor must have stopped its thread already: by now its
    // Run is gone. The base still makes sure no thread outlives the object.
    if (thread_.IsStarted()) {
        Stop();
    }
}

int32_t Thread::Start() {
    if (stopRequested.load() == 0) {
        return 0;
    }
    stopRequested.store(0);
    paused.store(0);
    if (!thread_.Start(&Thread::ThreadProc, this)) {
        stopRequested.store(1);
        return -1;
    }
    thread_.SetPriority(platform::ThreadPriority::Normal);
    return 0;
}

int32_t Thread::Stop() {
    if (stopRequested.load() == 1) {
        return 0;
    }
    stopRequested.store(1);
    if (!thread_.Join(kStopWaitMs)) {
        thread_.Terminate();
    }
    return 0;
}

uint32_t Thread::ThreadProc(void* object) {
    auto* self = static_cast<Thread*>(object);
    LogOrigin origin(self->logOrigin_);
    return self->Run();
}

}  // namespace vemora
