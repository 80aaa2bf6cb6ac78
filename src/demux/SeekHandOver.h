// The seek request that host threads hand to the decode loop without a lock
// the loop would wait on. A request is five values (target, distance, flags,
// time target, mode)
// that must be read as one, so they are published under a sequence number:
// odd while a writer fills them, even and one step further once they are
// complete. The loop reads the newest complete request and, once it has
// carried it out, marks that sequence number done; a request published
// meanwhile has a newer number and stays pending, so none is lost.
//
// Publish: any host thread (writers are serialised among themselves by
// writerLock_, which the loop never takes). Pending, Read, MarkDone: the
// decode thread. Reset: the owner, while the decode thread is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "demux/StreamRules.h"

namespace vemora {

class SeekHandOver {
public:
    SeekHandOver() = default;
    SeekHandOver(const SeekHandOver&) = delete;
    SeekHandOver& operator=(const SeekHandOver&) = delete;

    // Replaces any pending request with this one; returns its sequence number
    // (they grow with every request).
    uint64_t Publish(const SeekPlan& plan);

    // A request newer than the last one carried out exists (or is being
    // written).
    bool Pending() const;

    // The newest complete request; returns its sequence number for MarkDone.
    uint64_t Read(SeekPlan* plan) const;

    // The request with this sequence number has been carried out (or failed).
    void MarkDone(uint64_t sequence);

    // Forgets every request; numbers go on from the last one.
    void Reset();
    // The number of the last request published (0 before any).
    uint64_t Last() const { return sequence_.load(std::memory_order_acquire) & ~uint64_t{1}; }

private:
    std::mutex writerLock_;
    // Odd while a writer fills the fields. The writer's final store (release)
    // publishes the fields; the reader's load (acquire) sees them.
    std::atomic<uint64_t> sequence_{0};
    std::atomic<uint64_t> done_{0};
    std::atomic<int64_t> target_{0};
    std::atomic<int64_t> relative_{0};
    std::atomic<int32_t> flags_{0};
    std::atomic<int64_t> timeTarget_{0};
    std::atomic<int32_t> mode_{0};
};

}  // namespace vemora
