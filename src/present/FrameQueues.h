// What waits between decoding and presentation in one instance: the FIFO of
// decoded pictures, the FIFO of PCM blocks, the ordered list of subtitle
// overlays, the picture-buffer pool, the byte counters that drive the
// Demuxer's back-pressure, and the letterbox canvas. Also the two ways data
// leaves: the picture copy with its letterboxing (PopVideoFrame) and the cut
// of exactly 20 ms of audio (TakeAudioBlock).
//
// Owns: every queued picture's pool buffer, every queued audio block, every
// listed overlay (released by the overlay's release rule) and the pool. The
// canvas is a geometry only: letterboxed pictures are written with their bars
// straight into the presentation buffer.
//
// The three locks are the instance's (MediaFileShared):
//   videoQueueLock  the video queue and queuedVideoBytes
//   audioQueueLock  the audio queue, queuedAudioBytes and audioRefused
//   overlayLock     the overlay list
// Each lock is held only for the list operation and the counter update:
// picture copies into and out of pool buffers run outside videoQueueLock, and
// the pool (its own lock) is never entered while videoQueueLock is held. No
// method holds two of these locks at once.
//
// Threads: the Push*, CanAcceptFrames and IsDrained calls come from the
// Demuxer's thread (PushOverlay and CanAcceptSubtitle also from the subtitle
// worker's); PopVideoFrame and PeekVideoFrame from the clock thread;
// TakeAudioBlock from the host's audio thread; FlushQueues, DiscardAudio and
// ConfigureCanvas from host threads. ConfigureCanvas and ReleaseCanvas run
// only while the clock thread is stopped (the canvas is otherwise touched by
// PopVideoFrame alone).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "present/FrameBufferPool.h"
#include "present/SubtitleOverlay.h"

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
    int32_t pixelFormat = 0;  // FFmpeg pixel format; the Demuxer passes 0 (YUV420P)
    double pts = 0.0;         // seconds
    int64_t position = -1;    // byte position of the picture's packet, -1 unknown
    uint64_t seek = 0;        // the seek it was decoded after (see FlushBefore)
};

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

class FrameQueues {
public:
    // Beyond this many pictures the Demuxer waits (while audio is also
    // queued beyond it, or the file has no audio).
    static constexpr size_t kMaxQueuedPictures = 6;
    static constexpr size_t kMaxQueuedAudioBlocks = 6;
    // Audio-only files: beyond this many audio blocks the Demuxer waits.
    static constexpr size_t kMaxQueuedAudioOnlyBlocks = 50;
    // Beyond this many queued bytes (pictures and audio) the Demuxer waits.
    static constexpr uint64_t kMaxQueuedBytes = 0x5000000;
    // While no audio is queued, beyond this many pictures the Demuxer waits
    // (SetPictureRate: about one second of them, at least kMaxQueuedPictures).
    static constexpr size_t kDefaultPicturesWithoutAudio = 30;
    // The low-water marks at which a take calls the room hook.
    static constexpr size_t kLowWaterPictures = kMaxQueuedPictures / 2;
    static constexpr size_t kLowWaterAudioBlocks = kMaxQueuedAudioBlocks / 2;
    // Subtitle senders wait while the list holds more than this many items.
    static constexpr size_t kMaxQueuedOverlays = 5;
    // CanAcceptFrames hints: asked before a video and before an audio packet.
    static constexpr int32_t kVideoPacketHint = 5000;
    static constexpr int32_t kAudioPacketHint = 7000;
    // Audio is handed to the host in blocks of 20 ms: rate / kBlocksPerSecond
    // samples per channel.
    static constexpr int32_t kBlocksPerSecond = 50;
    static constexpr double kBlockSeconds = 0.02;

    FrameQueues(std::mutex& videoQueueLock, std::mutex& audioQueueLock, std::mutex& overlayLock);
    ~FrameQueues();
    FrameQueues(const FrameQueues&) = delete;
    FrameQueues& operator=(const FrameQueues&) = delete;

    // --- Receiving side ---
    //
    // Pictures and audio carry the number of the seek they were decoded
    // after (the Demuxer's request numbers grow; 0 before any seek). Those
    // numbered below AcceptedSeek() are dropped instead of queued.

    // Copies an I420 picture into a pool buffer and queues it. Returns size,
    // also for a null or empty picture (nothing queued); 0 when the pool had
    // no buffer (nothing counted).
    uint32_t PushVideoFrame(const uint8_t* data, uint32_t size, int32_t width, int32_t height,
                            int32_t pixelFormat, double pts);
    // The same for a picture that is not yet one packed buffer: write(buffer,
    // size, context) fills a pool buffer of size bytes in place, and that
    // buffer is queued. Returns size (0 when the pool had no buffer); a size
    // of 0 or a null write queues nothing and returns size.
    using PictureWriter = void (*)(uint8_t* buffer, uint32_t size, const void* context);
    uint32_t PushVideoFrameWith(PictureWriter write, const void* context, uint32_t size,
                                int32_t width, int32_t height, int32_t pixelFormat, double pts,
                                int64_t position = -1, uint64_t seek = 0);
    // Queues a reference to a decoded YUV 4:2:0 frame (av_frame_ref) of
    // width x height whose packed I420 form is size bytes; nothing is copied.
    // The frame's planes are packed when the picture is presented. Returns
    // size (0 when no reference could be made, nothing counted); a null
    // frame or a size of 0 queues nothing and returns size.
    uint32_t PushVideoFrameReference(const AVFrame* source, uint32_t size, int32_t width,
                                     int32_t height, int32_t pixelFormat, double pts,
                                     int64_t position = -1, uint64_t seek = 0);
    // Copies a PCM block and queues it, unless audio is refused. Returns size.
    // A block whose copy cannot be allocated is dropped.
    uint32_t PushAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate,
                            int32_t channels, double pts, uint64_t seek = 0);
    // Appends an overlay; the list owns it from now on (null is ignored, and
    // one made before the last flush's overlaySeek is released). No limit
    // here: the senders ask CanAcceptSubtitle first.
    void PushOverlay(SubtitleOverlay* item);

    // The video stream's frame rate (0: unknown): while the audio queue is
    // empty, the pictures are bounded by about one second of them instead of
    // by the byte limit alone. Only while the Demuxer's thread is stopped.
    void SetPictureRate(double framesPerSecond);
    // Room for another frame? audioOnly / videoOnly describe the file; hint
    // says what the Demuxer is about to decode (kVideoPacketHint or
    // kAudioPacketHint).
    bool CanAcceptFrames(bool audioOnly, bool videoOnly, int32_t hint);
    // True when no picture and no whole 20 ms block of audio is queued; it
    // then throws away a shorter remainder of audio (the end of the input:
    // no take can hand it over) and releases every overlay.
    bool IsDrained();
    // True when no picture and no whole 20 ms block of audio is queued;
    // releases nothing.
    bool IsEmpty();
    bool CanAcceptSubtitle();

    // --- Taking side ---

    // Fixes the letterbox canvas for pictures of width x height and returns
    // the padded height (16:9 for wider pictures, 4:3 between 14:9 and 4:3).
    // The canvas exists only when the height is padded.
    int32_t ConfigureCanvas(int32_t width, int32_t height);
    void ReleaseCanvas();
    // The padded height for a picture of width x height.
    static int32_t PaddedHeight(int32_t width, int32_t height);
    // Rows of black above such a picture once padded (an even number).
    static int32_t LetterboxTop(int32_t width, int32_t height);

    // Takes the oldest picture into dest (destSize bytes), letterboxed when a
    // canvas exists, and gives its buffer back to the pool. Returns the bytes
    // written (0: nothing). See the .cpp for pictures whose size differs from
    // the canvas.
    // *outRecord (may be null) receives the record of the picture taken
    // (its data pointer no longer valid).
    uint32_t PopVideoFrame(uint8_t* dest, uint32_t destSize, int32_t* outWidth, int32_t* outHeight,
                           int32_t* outFormat, double* outPts, VideoFrame* outRecord = nullptr);
    // A copy of the oldest picture's record (it stays queued, and so do the
    // frame and buffer the copy points at); false when the queue is empty.
    bool PeekVideoFrame(VideoFrame* out);
    // Drops the pictures that are late at `clock` (seconds): the oldest one
    // while the picture after it is queued and its time is at or before the
    // clock (a whole picture late), so that the one left in front is the
    // latest picture whose time the clock has reached. Only pictures of the
    // seek the last taken picture belonged to count as late: the clock may
    // still read the old position while the first pictures of a new seek are
    // queued, and the first of them is the one the seek shows.
    // Returns how many were dropped; their buffers go back to the pool.
    size_t DropLatePictures(double clock);

    // Takes exactly 20 ms of the front block's format into dest (capacity
    // bytes). Returns the bytes written, 0 when nothing was taken: empty
    // queue, less than 20 ms queued (that remainder stays for the next take:
    // a host that pulls faster than audio is decoded loses nothing; IsDrained
    // throws it away at the end), or a capacity below one block. *outPts: the time of the last
    // record bytes were taken from, as it stood at the take.
    // *outSeek (may be null): the seek number of the records taken.
    uint32_t TakeAudioBlock(uint8_t* dest, uint32_t capacity, uint32_t* outSize,
                            uint32_t* outSampleRate, uint32_t* outChannels, double* outPts,
                            uint64_t* outSeek = nullptr);

    // Drops every queued picture (unless keepVideo: an audio-only file keeps
    // its cover picture), audio block and overlay.
    void FlushQueues(bool keepVideo);
    // A seek numbered `seek` has been asked for: from now on only what was
    // decoded after it is queued, and every queued picture (except, with
    // keepVideo, an audio-only file's cover) and audio block from before it
    // is dropped. Overlays are numbered by their producer's own seeks (the
    // subtitle worker's, or the Demuxer's for embedded subtitles: one of the
    // two at a time): those before overlaySeek are dropped and refused. What
    // came after the request already stays, so the order of the requests and
    // this flush never loses the first picture or subtitle of the new
    // position. FlushQueues accepts every overlay again.
    void FlushBefore(uint64_t seek, uint64_t overlaySeek, bool keepVideo);
    // The seek number below which pictures and audio are refused. A picture or
    // block taken before a flush and handed on after it compares its number
    // with this.
    uint64_t AcceptedSeek() const { return acceptedSeek_.load(); }
    // Drops every queued audio block and refuses incoming audio until
    // ClearAudioRefused.
    void DiscardAudio();
    void ClearAudioRefused();

    // --- Counters ---
    uint32_t QueuedVideoBytes();
    uint32_t QueuedAudioBytes();
    size_t QueuedPictures();
    size_t QueuedAudioBlocks();
    size_t QueuedOverlays();
    // Pictures accepted since the file was opened; written by the Demuxer's
    // thread only (and reset by Close while that thread is stopped).
    uint32_t VideoFramesReceived() const { return videoFramesReceived_.load(); }
    void ResetVideoFramesReceived() { videoFramesReceived_.store(0); }

    // The overlay list, for the blender on the clock thread: touch Overlays()
    // only while holding OverlayLock(). Removing an entry releases its item.
    std::mutex& OverlayLock() { return overlayLock_; }
    SubtitleOverlayList& Overlays() { return overlays_; }

    FrameBufferPool& Pool() { return pool_; }

    // Called, outside every queue lock, when room has come: a picture or
    // audio taken that leaves its queue at the low-water mark (half its
    // bound: the Demuxer then refills it in one burst, which decodes faster
    // than a picture per wake-up, as the decoder's caches stay warm), the
    // queues flushed, audio discarded or no longer refused. The instance
    // wakes its Demuxer with it. Set while no other thread uses the queues;
    // null (the default) calls nothing.
    using RoomHook = void (*)(void* context);
    void SetRoomHook(RoomHook hook, void* context) {
        roomHook_ = hook;
        roomHookContext_ = context;
    }

    // The canvas geometry (0 x 0 without a canvas). Tests only.
    int32_t CanvasWidthForTesting() const { return canvasWidth_; }
    int32_t CanvasHeightForTesting() const { return canvasHeight_; }

private:
    // Gives a taken picture's memory back: its frame reference, or its pool
    // buffer. Never under videoQueueLock_.
    void ReleasePicture(VideoFrame& frame);
    // Writes a taken picture into dest as PopVideoFrame describes; returns
    // the bytes written and sets *height to the height written (padded or
    // not).
    uint32_t WritePicture(const VideoFrame& frame, uint8_t* dest, uint32_t destSize,
                          int32_t* height);
    // Bytes of one 20 ms block of the front record's format; 0 when the
    // queue is empty or the format gives none. Under audioQueueLock_.
    uint64_t FrontBlockBytesLocked() const;
    // No whole block is queued. Under audioQueueLock_.
    bool AudioBelowOneBlockLocked() const;
    uint32_t TakeAudioBlockLocked(uint8_t* dest, uint32_t capacity, uint32_t* outSize,
                                  uint32_t* outSampleRate, uint32_t* outChannels, double* outPts,
                                  uint64_t* outSeek, bool* lowWater);

    std::mutex& videoQueueLock_;
    std::mutex& audioQueueLock_;
    std::mutex& overlayLock_;

    FrameBufferPool pool_;

    std::deque<VideoFrame> videoQueue_;  // under videoQueueLock_
    uint32_t queuedVideoBytes_ = 0;      // under videoQueueLock_
    std::atomic<size_t> picturesWithoutAudio_{kDefaultPicturesWithoutAudio};
    std::atomic<uint32_t> videoFramesReceived_{0};

    std::deque<AudioFrame> audioQueue_;  // under audioQueueLock_
    uint32_t queuedAudioBytes_ = 0;      // under audioQueueLock_
    bool audioRefused_ = false;          // under audioQueueLock_

    SubtitleOverlayList overlays_;  // under overlayLock_, oldest first

    void RoomMayHaveCome() const {
        if (roomHook_ != nullptr) {
            roomHook_(roomHookContext_);
        }
    }
    RoomHook roomHook_ = nullptr;
    void* roomHookContext_ = nullptr;

    // A frame of an odd size packed once before it is letterboxed, as a pool
    // buffer would hold it (clock thread only).
    std::vector<uint8_t> oddScratch_;

    // Written by FlushBefore; read under the queue locks by the pushes.
    std::atomic<uint64_t> acceptedSeek_{0};
    uint64_t acceptedOverlaySeek_ = 0;  // under overlayLock_
    // The seek number of the last picture PopVideoFrame took (under
    // videoQueueLock_).
    uint64_t takenSeek_ = 0;

    // The letterbox canvas: pictures of canvasWidth_ pixels whose height pads
    // to canvasHeight_ are written into the presentation buffer with black
    // bars around them; 0 x 0 when the configured height was not padded.
    int32_t canvasWidth_ = 0;
    int32_t canvasHeight_ = 0;
};

}  // namespace vemora
