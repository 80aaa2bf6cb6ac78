// The FIFO of decoded pictures between the Demuxer and the render tick, with
// the picture-buffer pool the packed pictures live in and the letterbox canvas
// the pictures are written onto when they leave.
//
// Owns: every queued picture (its pool buffer, or its reference to the
// decoder's frame), the pool and the canvas geometry. Its lock (lock_) guards
// the FIFO, queuedBytes_ and takenSeek_, and is held only for the list
// operation and the counter update: picture copies into and out of pool
// buffers run outside it, and the pool (its own lock) is never entered while
// it is held.
//
// Threads: Push* from the Demuxer's thread; Pop, Peek and DropLate from the
// clock thread; FlushBefore and Clear from host threads; the counts from any
// thread. ConfigureCanvas and
// ReleaseCanvas only while the clock thread is stopped (the canvas is
// otherwise read by Pop alone).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "present/BackPressure.h"
#include "present/DecodedPicture.h"
#include "present/FrameBufferPool.h"

struct AVFrame;

namespace vemora {

// One decoded picture waiting for presentation, of width x height (height as
// decoded, before letterboxing): either a reference to the decoder's frame
// (`frame`, owned by the queue: its planes with their strides, packed only
// when it is presented) or an I420 picture packed into a pool buffer (`data`).
// Exactly one of the two is set.
struct VideoFrame {
    AVFrame* frame = nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;  // bytes of picture data, as the sender stated them
    int32_t width = 0;
    int32_t height = 0;
    double pts = 0.0;       // seconds
    int64_t position = -1;  // byte position of the picture's packet, -1 unknown
    uint64_t seek = 0;      // the seek it was decoded after (see FlushBefore)
};

class VideoQueue {
public:
    // The low-water mark at which a take calls the room hook: half the
    // pictures back-pressure lets the Demuxer queue (the Demuxer then refills
    // the queue in one burst, which decodes faster than a picture per
    // wake-up, as the decoder's caches stay warm).
    static constexpr size_t kLowWaterPictures = kMaxQueuedPictures / 2;

    VideoQueue() = default;
    ~VideoQueue();
    VideoQueue(const VideoQueue&) = delete;
    VideoQueue& operator=(const VideoQueue&) = delete;

    // --- Receiving side (the Demuxer's thread) ---
    //
    // Pictures carry the number of the seek they were decoded after (the
    // Demuxer's request numbers grow; 0 before any seek). Those numbered below
    // AcceptedSeek() are dropped instead of queued.

    // The Demuxer's picture: a reference to its decoder frame when it has one
    // (nothing is copied; the planes are packed when the picture is
    // presented), else packed into a pool buffer now (the scaler's output is
    // overwritten by the next picture). size: its packed I420 size. Returns
    // size (0 when no buffer or reference could be had, nothing counted); a
    // size of 0 queues nothing and returns 0.
    uint32_t PushPicture(const DecodedPicture& picture, uint32_t size, double pts, uint64_t seek);
    // Queues a reference to a decoded YUV 4:2:0 frame (av_frame_ref) of
    // width x height whose packed I420 form is size bytes. Returns size (0
    // when no reference could be made, nothing counted); a null frame or a
    // size of 0 queues nothing and returns size.
    uint32_t PushReference(const AVFrame* source, uint32_t size, int32_t width, int32_t height,
                           double pts, int64_t position = -1, uint64_t seek = 0);
    // Copies a packed I420 picture into a pool buffer and queues it. Returns
    // size, also for a null or empty picture (nothing queued); 0 when the pool
    // had no buffer (nothing counted).
    uint32_t PushCopy(const uint8_t* data, uint32_t size, int32_t width, int32_t height,
                      double pts);

    // --- Taking side (the clock thread) ---

    // Takes the oldest picture into dest (destSize bytes), letterboxed when a
    // canvas exists, and gives its memory back. Returns the bytes written (0:
    // nothing). See the .cpp for pictures whose size differs from the canvas.
    // *outRecord (may be null) receives the record of the picture taken (its
    // data and frame no longer valid).
    uint32_t Pop(uint8_t* dest, uint32_t destSize, int32_t* outWidth, int32_t* outHeight,
                 double* outPts, VideoFrame* outRecord = nullptr);
    // A copy of the oldest picture's record (it stays queued, and so do the
    // frame and buffer the copy points at); false when the queue is empty.
    bool Peek(VideoFrame* out);
    // Drops the pictures that are late at `clock` (seconds): the oldest one
    // while the picture after it is queued and its time is at or before the
    // clock (a whole picture late), so that the one left in front is the
    // latest picture whose time the clock has reached. Only pictures of the
    // seek the last taken picture belonged to count as late: the clock may
    // still read the old position while the first pictures of a new seek are
    // queued, and the first of them is the one the seek shows.
    // Returns how many were dropped; their memory goes back.
    size_t DropLate(double clock);

    // --- Flushing (host threads) ---

    // From now on only pictures decoded after seek `seek` are queued; every
    // queued one from before it is dropped, unless keepAll (an audio-only
    // file keeps its cover picture). What came after the request stays.
    void FlushBefore(uint64_t seek, bool keepAll);
    // Drops every queued picture.
    void Clear();
    // The seek number below which pictures are refused. A picture taken
    // before a flush and handed on after it compares its number with this.
    uint64_t AcceptedSeek() const { return acceptedSeek_.load(); }

    // --- The letterbox canvas (while the clock thread is stopped) ---

    // Fixes the canvas for pictures of width x height and returns the padded
    // height (PaddedHeight). The canvas exists only when the height is padded.
    int32_t ConfigureCanvas(int32_t width, int32_t height);
    void ReleaseCanvas();
    // The canvas geometry (0 x 0 without a canvas); for the tests.
    int32_t CanvasWidthForTesting() const { return canvasWidth_; }
    int32_t CanvasHeightForTesting() const { return canvasHeight_; }

    // --- Counts (any thread) ---
    size_t QueuedPictures();
    uint32_t QueuedBytes();
    // Pictures accepted since the file was opened; written by the Demuxer's
    // thread only (and reset by Close while that thread is stopped).
    uint32_t Received() const { return received_.load(); }
    void ResetReceived() { received_.store(0); }

    FrameBufferPool& Pool() { return pool_; }
    // Set while no other thread uses the queue.
    void SetRoomHook(RoomHook hook) { roomHook_ = hook; }

private:
    // Queues a filled record unless a seek came meanwhile (false: the caller
    // gives its memory back, outside the lock).
    bool Enqueue(const VideoFrame& frame);
    // Gives a taken picture's memory back: its frame reference, or its pool
    // buffer. Never under lock_.
    void ReleasePicture(VideoFrame& frame);
    // Writes a taken picture into dest as Pop describes; returns the bytes
    // written and sets *height to the height written (padded or not).
    uint32_t WritePicture(const VideoFrame& frame, uint8_t* dest, uint32_t destSize,
                          int32_t* height);

    std::mutex lock_;
    std::deque<VideoFrame> queue_;  // under lock_
    uint32_t queuedBytes_ = 0;      // under lock_
    // The seek number of the last picture Pop took (under lock_).
    uint64_t takenSeek_ = 0;
    std::atomic<uint64_t> acceptedSeek_{0};  // written by FlushBefore
    std::atomic<uint32_t> received_{0};

    FrameBufferPool pool_;
    RoomHook roomHook_;

    // A frame of an odd size packed once before it is letterboxed, as a pool
    // buffer would hold it (clock thread only).
    std::vector<uint8_t> oddScratch_;
    // Pictures of canvasWidth_ pixels whose height pads to canvasHeight_ are
    // written into the presentation buffer with black bars around them; 0 x 0
    // when the configured height was not padded.
    int32_t canvasWidth_ = 0;
    int32_t canvasHeight_ = 0;
};

}  // namespace vemora
