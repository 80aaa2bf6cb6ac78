#include "demux/SeekHandOver.h"

#include <thread>

namespace vemora {

uint64_t SeekHandOver::Publish(const SeekPlan& plan) {
    std::lock_guard<std::mutex> guard(writerLock_);
    uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Each field is stored with release: a reader that sees a new value (with
    // acquire) also sees the odd number stored before it, and retries.
    target_.store(plan.target, std::memory_order_release);
    relative_.store(plan.relative, std::memory_order_release);
    flags_.store(plan.flags, std::memory_order_release);
    timeTarget_.store(plan.timeTarget, std::memory_order_release);
    mode_.store(plan.mode, std::memory_order_release);
    // Every field before the sequence number itself.
    sequence_.store(sequence + 2, std::memory_order_release);
    return sequence + 2;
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
        copy.target = target_.load(std::memory_order_acquire);
        copy.relative = relative_.load(std::memory_order_acquire);
        copy.flags = flags_.load(std::memory_order_acquire);
        copy.timeTarget = timeTarget_.load(std::memory_order_acquire);
        copy.mode = mode_.load(std::memory_order_acquire);
        // Unchanged: no writer started meanwhile, so the fields belong together.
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
