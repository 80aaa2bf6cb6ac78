#include "base/RegistryLock.h"

namespace vemora {

RegistryLock::RegistryLock()
    : readersGo(platform::Event::Mode::ManualReset, true),
      writerGo(platform::Event::Mode::AutoReset, true) {}

void RegistryLock::LockShared() {
    guard.lock();
    ++readers;
    while (lockState == -1) {
        guard.unlock();
        readersGo.Wait();
        guard.lock();
    }
    if (lockState == 0) {
        writerGo.Reset();
        // Readers counted in but still waiting (they queued behind a writer
        // that has left) are compatible with this one: open their gate rather
        // than close it, or they would wait forever with the lock held by
        // nobody once this reader leaves.
        if (readers > 1) {
            readersGo.Set();
        } else {
            readersGo.Reset();
        }
    }
    lockState = 1;
    guard.unlock();
}

void RegistryLock::LockExclusive() {
    guard.lock();
    ++writers;
    while (lockState != 0) {
        guard.unlock();
        writerGo.Wait();
        guard.lock();
    }
    readersGo.Reset();
    writerGo.Reset();
    lockState = -1;
    guard.unlock();
}

void RegistryLock::Unlock() {
    std::lock_guard<std::recursive_mutex> lock(guard);
    if (lockState == 0) {
        return;
    }
    if (lockState == 1) {
        --readers;
        if (readers == 0) {
            lockState = 0;
            if (writers > 0) {
                writerGo.Set();
            } else {
                readersGo.Set();
                writerGo.Set();
            }
        }
        return;
    }
    --writers;
    lockState = 0;
    if (writers > 0) {
        writerGo.Set();
    } else if (readers > 0) {
        readersGo.Set();
    } else {
        readersGo.Set();
        writerGo.Set();
    }
}

}  // namespace vemora
