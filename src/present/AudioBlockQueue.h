// The PCM the Demuxer decoded and the host has not pulled yet, handed over in
// blocks of exactly 20 ms: Append a decoded block of any length, TakeBlock
// cuts the next 20 ms off the front, and the counts say what is queued.
//
// Owns: every queued block (heap copies of the Demuxer's PCM). Its lock
// (lock_) guards the blocks, queuedBytes_ and refused_, and is held only for
// the list operation and the counter update (the copy of an appended block is
// made before it is taken, so the host's pull never waits for it).
//
// Threads: Append from the Demuxer's thread; TakeBlock from the host's audio
// thread; FlushBefore, Clear, Discard and ClearRefused from host threads; the
// counts from any thread (the Demuxer's back-pressure reads Counts()).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "present/BackPressure.h"

namespace vemora {

// One block of interleaved signed 16-bit PCM waiting for the host.
struct AudioFrame {
    struct FreeBytes {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeBytes> data;  // owned heap block
    uint32_t size = 0;                         // bytes in data
    int32_t sampleRate = 0;
    int32_t channels = 0;
    // Seconds, time of the first sample; advanced by 0.02 when a take cuts
    // 20 ms off the front of this record as the first record of the take.
    double pts = 0.0;
    uint64_t seek = 0;  // the seek it was decoded after (see FlushBefore)
};

class AudioBlockQueue {
public:
    // Audio is handed to the host in blocks of 20 ms: rate / kBlocksPerSecond
    // samples per channel.
    static constexpr int32_t kBlocksPerSecond = 50;
    static constexpr double kBlockSeconds = 0.02;
    // The low-water mark at which a take calls the room hook: half the
    // blocks back-pressure lets the Demuxer queue.
    static constexpr size_t kLowWaterBlocks = kMaxQueuedAudioBlocks / 2;

    AudioBlockQueue() = default;
    AudioBlockQueue(const AudioBlockQueue&) = delete;
    AudioBlockQueue& operator=(const AudioBlockQueue&) = delete;

    // Copies a PCM block and queues it, unless audio is refused or the block
    // was decoded before AcceptedSeek(). Returns size. A block whose copy
    // cannot be allocated is dropped (the host hears a gap, nothing worse).
    uint32_t Append(const uint8_t* data, uint32_t size, int32_t sampleRate, int32_t channels,
                    double pts, uint64_t seek = 0);

    // Takes exactly 20 ms of the front block's format into dest (capacity
    // bytes). Returns the bytes written, 0 when nothing was taken: empty
    // queue, less than 20 ms queued (that remainder stays for the next take:
    // a host that pulls faster than audio is decoded loses nothing;
    // DropPartialBlock throws it away at the end), or a capacity below one
    // block. *outPts: the time of the last record bytes were taken from, as
    // it stood at the take. *outSeek (may be null): the seek number of the
    // records taken.
    uint32_t TakeBlock(uint8_t* dest, uint32_t capacity, uint32_t* outSize, uint32_t* outSampleRate,
                       uint32_t* outChannels, double* outPts, uint64_t* outSeek = nullptr);

    // True when no whole 20 ms block is queued.
    bool BelowOneBlock();
    // Throws away what is queued when it is less than a whole block (the end
    // of the input: no take can hand it over).
    void DropPartialBlock();

    // From now on only blocks decoded after seek `seek` are queued; every
    // queued one from before it is dropped.
    void FlushBefore(uint64_t seek);
    // Drops every queued block.
    void Clear();
    // Drops every queued block and refuses incoming audio until ClearRefused.
    void Discard();
    void ClearRefused();
    uint64_t AcceptedSeek() const { return acceptedSeek_.load(); }

    // The counts back-pressure reads, taken together under the lock.
    struct Counts {
        size_t blocks = 0;
        uint64_t bytes = 0;
        bool refused = false;
    };
    Counts ReadCounts();
    uint32_t QueuedBytes();
    // Queued records, as appended (a take may leave the front one cut).
    size_t QueuedBlocks();

    // Set while no other thread uses the queue.
    void SetRoomHook(RoomHook hook) { roomHook_ = hook; }

private:
    // Bytes of one 20 ms block of the front record's format; 0 when the
    // queue is empty or the format gives none. Under lock_.
    uint64_t FrontBlockBytesLocked() const;
    bool BelowOneBlockLocked() const;
    uint32_t TakeBlockLocked(uint8_t* dest, uint32_t capacity, uint32_t* outSize,
                             uint32_t* outSampleRate, uint32_t* outChannels, double* outPts,
                             uint64_t* outSeek, bool* lowWater);

    std::mutex lock_;
    std::deque<AudioFrame> queue_;           // under lock_
    uint32_t queuedBytes_ = 0;               // under lock_
    bool refused_ = false;                   // under lock_
    std::atomic<uint64_t> acceptedSeek_{0};  // written by FlushBefore
    RoomHook roomHook_;
};

}  // namespace vemora
