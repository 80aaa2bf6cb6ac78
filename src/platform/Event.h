// Manual- and auto-reset events on a mutex and a condition variable.
// A manual-reset event stays signalled until Reset and releases every waiter;
// an auto-reset event releases one waiter and resets itself as it does.
// All methods are thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vemora::platform {

class Event {
public:
    enum class Mode { ManualReset, AutoReset };

    Event(Mode mode, bool signalled) : mode_(mode), signalled_(signalled) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits without a time limit until the event is signalled.
    void Wait();
    // Waits at most timeoutMs; true when the event was signalled.
    bool WaitFor(uint32_t timeoutMs);

private:
    const Mode mode_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool signalled_;
};

}  // namespace vemora::platform
