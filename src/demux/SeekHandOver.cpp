#include "demux/SeekHandOver.h"

#include <thread>

namespace vemora {

void SeekHandOver::Publish(const SeekPlan& plan) {
    std::lock_guard<std::mutex> guard(writerLock_);
    uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Keeps the field stores below from moving above the odd number: a reader
    // that sees any of them also sees that a write is under way.
    std::atomic_thread_fence(std::memory_order_release);
    target_.store(plan.target, std::memory_order_relaxed);
    relative_.store(plan.relative, std::memory_order_relaxed);
    flags_.store(plan.flags, std::memory_order_relaxed);
    // Target, distance and flags before the flag itself.
    sequence_.store(sequence + 2, std::memory_order_release);
}

bool SeekHandOver::Pending() const {
    // done_ is even and only ever a sequence number that Read returned.
    return sequence_.load(std::memory_order_acquire) != done_.load(std::memory_order_relaxed);
}

uint64_t SeekHandOver::Read(SeekPlan* plan) const {
    for (;;) {
        // The flag before the fields.
        uint64_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            std::this_thread::yield();  // a writer is between its two stores
            continue;
        }
        SeekPlan copy;
        copy.target = target_.load(std::memory_order_relaxed);
        copy.relative = relative_.load(std::memory_order_relaxed);
        copy.flags = flags_.load(std::memory_order_relaxed);
        // Keeps the field loads above the second look at the number.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before) {
            *plan = copy;
            return before;
        }
    }
}

void SeekHandOver::MarkDone(uint64_t sequence) {
    done_.store(sequence, std::memory_order_relaxed);
}

void SeekHandOver::Reset() {
    std::lock_guard<std::mutex> guard(writerLock_);
    done_.store(sequence_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace vemora
