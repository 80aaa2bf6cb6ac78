/*
 * Keeps the event's state in a flag under the mutex and uses the condition variable only to wake
 * sleepers, so a Set made before a wait still counts.
 */
#include "platform/Event.h"

#include <chrono>

namespace vemora::platform {

void Event::Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    if (mode_ == Mode::ManualReset) {
        condition_.notify_all();
    } else {
        condition_.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

void Event::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return signalled_; });
    // Cleared under the lock that saw it true, so two Sets before one Wait release one waiter.
    if (mode_ == Mode::AutoReset) {
        signalled_ = false;
    }
}

bool Event::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!condition_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return signalled_; })) {
        return false;
    }
    if (mode_ == Mode::AutoReset) {
        signalled_ = false;
    }
    return true;
}

}  // namespace vemora::platform
