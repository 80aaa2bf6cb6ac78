// Recycles picture buffers so that steady playback allocates nothing: a buffer
// given back keeps its memory and is handed out again, the oldest free buffer
// first. The pool has no upper bound; its buffers are freed when it is
// destroyed.
//
// Owns every buffer it ever handed out. Thread-safe: Acquire and Release may
// run on any thread; the pool's own lock guards both lists. Callers never
// enter the pool while holding the video queue's lock.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>

namespace vemora {

class FrameBufferPool {
public:
    FrameBufferPool() = default;
    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    // A buffer of exactly size bytes: the oldest free buffer when there is
    // one, else a new one. Bytes added by growth are zero, and the first and
    // the last byte are set to 0. Null when size is 0 (a buffer without a
    // first byte cannot be handed out) or when memory runs out.
    uint8_t* Acquire(uint32_t size);

    // Gives a buffer from Acquire back and sets p to null. A pointer the pool
    // did not hand out (or null) changes nothing, p included.
    void Release(uint8_t*& p);

    // Counts, for the tests and the benchmarks.
    size_t InUseCountForTesting() const;
    size_t FreeCount() const;

private:
    struct FreeBytes {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // One byte vector: size bytes in use of capacity allocated.
    struct Buffer {
        std::unique_ptr<uint8_t, FreeBytes> data;
        size_t size = 0;
        size_t capacity = 0;
    };

    static bool Resize(Buffer& buffer, size_t size);

    mutable std::mutex lock_;
    std::list<Buffer> inUse_;  // handed out, oldest first
    std::list<Buffer> free_;   // given back, oldest first
};

}  // namespace vemora
