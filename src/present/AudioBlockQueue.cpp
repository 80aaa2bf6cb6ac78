/*
 * Buffers audio records of varying size and hands them out again as 20 ms blocks of two-byte
 * samples. Append copies records in at the back; TakeBlock joins or cuts records at the front
 * until one block, sized by the front record's format, is full. One mutex guards the deque, its
 * byte total and the refused flag, and the byte total must equal the sum of the queued record
 * sizes whenever the lock is free. Records carry a seek number, by which Append and FlushBefore
 * keep out audio from before a seek. TakeBlock, Discard and ClearRefused run the room hook only
 * after releasing the lock.
 */
#include "present/AudioBlockQueue.h"

#include <cstring>
#include <utility>

namespace vemora {

// Returns size on every path, even when the record cannot be allocated or is refused, so the
// result does not tell the caller whether the audio was queued.
uint32_t AudioBlockQueue::Append(const uint8_t* data, uint32_t size, int32_t sampleRate,
                                 int32_t channels, double pts, uint64_t seek) {
    if (data == nullptr || size == 0) {
        return size;
    }
    AudioFrame frame;
    frame.data.reset(static_cast<uint8_t*>(std::malloc(size)));
    if (frame.data == nullptr) {
        return size;
    }
    std::memcpy(frame.data.get(), data, size);
    frame.size = size;
    frame.sampleRate = sampleRate;
    frame.channels = channels;
    frame.pts = pts;
    frame.seek = seek;
    // Allocation and copying are already done, so the lock covers only the check and the push.
    std::lock_guard<std::mutex> lock(lock_);
    if (!refused_ && seek >= acceptedSeek_.load()) {
        queue_.push_back(std::move(frame));
        queuedBytes_ += size;
    }
    return size;
}

uint64_t AudioBlockQueue::FrontBlockBytesLocked() const {
    if (queue_.empty()) {
        return 0;
    }
    const AudioFrame& front = queue_.front();
    const int64_t bytes = static_cast<int64_t>(front.sampleRate / kBlocksPerSecond) *
                          static_cast<int64_t>(front.channels) * 2;
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

// Needs lock_ held. A front record whose format gives 0 bytes per block makes this false, so it
// does not count as a partial block; TakeBlock drops it instead.
bool AudioBlockQueue::BelowOneBlockLocked() const {
    return queue_.empty() || queuedBytes_ < FrontBlockBytesLocked();
}

bool AudioBlockQueue::BelowOneBlock() {
    std::lock_guard<std::mutex> lock(lock_);
    return BelowOneBlockLocked();
}

void AudioBlockQueue::DropPartialBlock() {
    std::lock_guard<std::mutex> lock(lock_);
    if (BelowOneBlockLocked()) {
        queue_.clear();
        queuedBytes_ = 0;
    }
}

uint32_t AudioBlockQueue::TakeBlock(uint8_t* dest, uint32_t capacity, uint32_t* outSize,
                                    uint32_t* outSampleRate, uint32_t* outChannels, double* outPts,
                                    uint64_t* outSeek) {
    if (dest == nullptr || outSize == nullptr || outSampleRate == nullptr ||
        outChannels == nullptr) {
        return 0;
    }
    bool lowWater = false;
    const uint32_t bytes = TakeBlockLocked(dest, capacity, outSize, outSampleRate, outChannels,
                                           outPts, outSeek, &lowWater);
    // The mutex is free again here, so the hook can call back into the queue without deadlock. It
    // also runs when 0 is returned because an unusable record was dropped.
    if (lowWater) {
        roomHook_();
    }
    return bytes;
}

// TakeBlock under the lock; *lowWater: records left the queue and at most
// kLowWaterBlocks are left.
uint32_t AudioBlockQueue::TakeBlockLocked(uint8_t* dest, uint32_t capacity, uint32_t* outSize,
                                          uint32_t* outSampleRate, uint32_t* outChannels,
                                          double* outPts, uint64_t* outSeek, bool* lowWater) {
    std::lock_guard<std::mutex> lock(lock_);
    if (queue_.empty()) {
        return 0;
    }
    AudioFrame& front = queue_.front();
    // The division comes first: 48000 Hz stereo gives 960 * 2 * 2 = 3840 bytes, while a rate below
    // kBlocksPerSecond gives 0.
    const int64_t need64 = static_cast<int64_t>(front.sampleRate / kBlocksPerSecond) *
                           static_cast<int64_t>(front.channels) * 2;
    if (need64 <= 0 || need64 > UINT32_MAX) {
        // A block whose format gives no 20 ms block can never be taken;
        // dropping it keeps the queue moving, so the end is still reached.
        queuedBytes_ -= front.size;
        queue_.pop_front();
        *lowWater = true;
        return 0;
    }
    const uint32_t need = static_cast<uint32_t>(need64);
    if (need > capacity) {
        return 0;
    }
    if (queuedBytes_ < need) {
        // Less than a block: it waits for the audio decoded next.
        return 0;
    }
    *outSize = need;
    *outSampleRate = static_cast<uint32_t>(front.sampleRate);
    *outChannels = static_cast<uint32_t>(front.channels);
    if (outSeek != nullptr) {
        *outSeek = front.seek;
    }
    std::memset(dest, 0, need);

    double pts = 0.0;
    uint32_t remaining = need;
    uint8_t* out = dest;
    const size_t records = queue_.size();
    // With need 3840 and records of 3000 and 2000 bytes, the first is used up, the second gives
    // 840 and keeps 1160 with its time unchanged. The time reported is that of the last record
    // touched, the seek number that of the first.
    for (size_t i = 0; i < records && remaining > 0; ++i) {
        AudioFrame& record = queue_.front();
        pts = record.pts;
        if (record.size <= remaining) {
            std::memcpy(out, record.data.get(), record.size);
            out += record.size;
            remaining -= record.size;
            queue_.pop_front();
        } else {
            // The rest of the record moves to the front of its own block;
            // only a cut from the first record of the take advances its time.
            std::memcpy(out, record.data.get(), remaining);
            std::memmove(record.data.get(), record.data.get() + remaining, record.size - remaining);
            record.size -= remaining;
            if (i == 0) {
                record.pts += kBlockSeconds;
            }
            remaining = 0;
        }
    }
    queuedBytes_ -= need;
    *lowWater = queue_.size() <= kLowWaterBlocks;
    if (outPts != nullptr) {
        *outPts = pts;
    }
    return need;
}

// Raising the limit before the sweep leaves no gap: an older record is either already queued and
// removed below, or refused by Append.
void AudioBlockQueue::FlushBefore(uint64_t seek) {
    acceptedSeek_.store(seek);
    std::lock_guard<std::mutex> lock(lock_);
    std::deque<AudioFrame> kept;
    for (AudioFrame& frame : queue_) {
        if (frame.seek >= seek) {
            kept.push_back(std::move(frame));
        } else {
            queuedBytes_ -= frame.size;
        }
    }
    queue_.swap(kept);
}

void AudioBlockQueue::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    queue_.clear();
    queuedBytes_ = 0;
}

// Refusal lasts until ClearRefused; Clear empties the queue without it.
void AudioBlockQueue::Discard() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        refused_ = true;
        queue_.clear();
        queuedBytes_ = 0;
    }
    roomHook_();
}

void AudioBlockQueue::ClearRefused() {
    bool wasRefused = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        wasRefused = refused_;
        refused_ = false;
    }
    if (wasRefused) {
        roomHook_();
    }
}

// Reads all three values under one lock, so they belong to the same moment, unlike separate calls
// to QueuedBytes and QueuedBlocks.
AudioBlockQueue::Counts AudioBlockQueue::ReadCounts() {
    std::lock_guard<std::mutex> lock(lock_);
    return Counts{queue_.size(), queuedBytes_, refused_};
}

uint32_t AudioBlockQueue::QueuedBytes() {
    std::lock_guard<std::mutex> lock(lock_);
    return queuedBytes_;
}

size_t AudioBlockQueue::QueuedBlocks() {
    std::lock_guard<std::mutex> lock(lock_);
    return queue_.size();
}

}  // namespace vemora
