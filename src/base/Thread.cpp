#include "base/Thread.h"

#include <mutex>
#include <vector>

#include "base/Boundary.h"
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
    // The thread that outlived its forced end may still run Run on this
    // object: a second one would share every member with it.
    if (thread_.IsRunaway()) {
        return -1;
    }
    stopRequested.store(0);
    paused.store(0);
    wake_.Reset();  // a wake meant for the thread before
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
    wake_.Set();
    if (!thread_.Join(kStopWaitMs) && !thread_.Terminate()) {
        Log(LogError,
            L"Thread::Stop: a worker thread did not end in time, not even when ended by force "
            L"(or it is inside the host's Notify, where it is not ended); its worker is kept "
            L"for the life of the process");
    }
    return 0;
}

void Thread::SetPaused(bool on) {
    paused.store(on ? 1 : 0);
    Wake();
}

uint32_t Thread::ThreadProc(void* object) {
    auto* self = static_cast<Thread*>(object);
    LogOrigin origin(self->logOrigin_);
    return AtBoundary(L"Thread::Run", platform::kForcedExitCode, [self] { return self->Run(); });
}

void KeepForProcess(const void* object) {
    // Made on first use and never destroyed: no destructor may run while a
    // runaway thread is still using what the list keeps.
    static std::mutex* lock = new std::mutex();
    static std::vector<const void*>* kept = new std::vector<const void*>();
    std::lock_guard<std::mutex> guard(*lock);
    kept->push_back(object);
}

}  // namespace vemora
