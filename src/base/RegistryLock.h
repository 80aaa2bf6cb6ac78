// The process-wide reader/writer lock over the instance registry.
//
// Admission: any number of readers together, or one writer alone. A reader
// that arrives while readers hold the lock enters at once even when a writer
// waits, so a thread that holds the shared side can take it again (a log
// message produced inside an EventLog notification does). A writer waits
// while anyone holds the lock. The last reader out wakes a waiting writer; a
// writer leaving wakes the next writer first, else all waiting readers.
//
// Every operation decides under `guard`; waiting happens outside it, on two
// gates that only wake waiters: a woken waiter re-examines lockState.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Event.h"

namespace vemora {

class RegistryLock {
public:
    RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    void LockShared();
    void LockExclusive();
    // Releases whichever side the caller holds.
    void Unlock();

private:
    int32_t readers = 0;    // readers inside or waiting to enter
    int32_t writers = 0;    // writers inside or waiting to enter
    int32_t lockState = 0;  // 0 free, 1 held by readers, -1 held by a writer
    platform::Event readersGo;
    platform::Event writerGo;
    std::recursive_mutex guard;
};

}  // namespace vemora
