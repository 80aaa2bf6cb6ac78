#include "present/FrameBufferPool.h"

#include <cstring>

namespace vemora {

// Byte-vector resize: growth past the current size zero-fills the new bytes
// (also when the memory is already there), shrinking keeps the memory.
bool FrameBufferPool::Resize(Buffer& buffer, size_t size) {
    if (size > buffer.capacity) {
        void* grown = std::realloc(buffer.data.get(), size);
        if (grown == nullptr) {
            return false;
        }
        buffer.data.release();
        buffer.data.reset(static_cast<uint8_t*>(grown));
        buffer.capacity = size;
    }
    if (size > buffer.size) {
        std::memset(buffer.data.get() + buffer.size, 0, size - buffer.size);
    }
    buffer.size = size;
    return true;
}

uint8_t* FrameBufferPool::Acquire(uint32_t size) {
    if (size == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!free_.empty()) {
        // The oldest free buffer moves, memory and all, to the back of inUse.
        inUse_.splice(inUse_.end(), free_, free_.begin());
    } else {
        inUse_.emplace_back();
    }
    Buffer& entry = inUse_.back();
    if (!Resize(entry, size)) {
        // Out of memory: the buffer goes back where it came from, untouched.
        free_.splice(free_.begin(), inUse_, std::prev(inUse_.end()));
        if (free_.front().capacity == 0) {
            free_.pop_front();
        }
        return nullptr;
    }
    entry.data.get()[0] = 0;
    entry.data.get()[size - 1] = 0;
    return entry.data.get();
}

void FrameBufferPool::Release(uint8_t*& p) {
    if (p == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = inUse_.begin(); it != inUse_.end(); ++it) {
        if (it->data.get() == p) {
            free_.splice(free_.end(), inUse_, it);
            p = nullptr;
            return;
        }
    }
}

size_t FrameBufferPool::InUseCountForTesting() const {
    std::lock_guard<std::mutex> lock(lock_);
    return inUse_.size();
}

size_t FrameBufferPool::FreeCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return free_.size();
}

}  // namespace vemora
