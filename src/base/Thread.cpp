#include "base/Thread.h"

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
    WakeRequested();
    if (!thread_.Join(kStopWaitMs)) {
        thread_.Terminate();
    }
    return 0;
}

void Thread::SetPaused(bool on) {
    paused.store(on ? 1 : 0);
    WakeRequested();
}

uint32_t Thread::ThreadProc(void* object) {
    return static_cast<Thread*>(object)->Run();
}

}  // namespace vemora
