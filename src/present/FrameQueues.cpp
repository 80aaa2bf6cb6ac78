#include "present/FrameQueues.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <utility>

#include "demux/DemuxerInterface.h"

namespace vemora {

namespace {

// Y is black at 0, U and V are neutral at 0x80.
constexpr uint8_t kBlackLuma = 0x00;
constexpr uint8_t kNeutralChroma = 0x80;

// Bytes of an I420 picture of w x h laid out as the queues read it: the Y
// plane, then U and V of (w*h)/4 bytes each, V starting at (w*h*5)/4.
uint64_t I420Bytes(int32_t w, int32_t h) {
    return (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3) / 2;
}

}  // namespace

FrameQueues::FrameQueues(std::mutex& videoQueueLock, std::mutex& audioQueueLock,
                         std::mutex& overlayLock)
    : videoQueueLock_(videoQueueLock), audioQueueLock_(audioQueueLock), overlayLock_(overlayLock) {}

// Runs when no other thread can reach the queues any more, possibly after the
// instance's locks are gone, so it takes none of them.
FrameQueues::~FrameQueues() {
    for (VideoFrame& frame : videoQueue_) {
        ReleasePicture(frame);
    }
    videoQueue_.clear();
    audioQueue_.clear();
    overlays_.clear();
}

uint32_t FrameQueues::PushVideoFrame(const uint8_t* data, uint32_t size, int32_t width,
                                     int32_t height, int32_t pixelFormat, double pts) {
    if (data == nullptr) {
        return size;
    }
    const PictureWriter copy = [](uint8_t* buffer, uint32_t bytes, const void* source) {
        std::memcpy(buffer, source, bytes);
    };
    return PushVideoFrameWith(copy, data, size, width, height, pixelFormat, pts);
}

uint32_t FrameQueues::PushVideoFrameWith(PictureWriter write, const void* context, uint32_t size,
                                         int32_t width, int32_t height, int32_t pixelFormat,
                                         double pts, int64_t position, uint64_t seek) {
    if (write == nullptr || size == 0) {
        return size;
    }
    uint8_t* buffer = pool_.Acquire(size);
    if (buffer == nullptr) {
        return 0;
    }
    write(buffer, size, context);
    VideoFrame frame;
    frame.data = buffer;
    frame.size = size;
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = pixelFormat;
    frame.pts = pts;
    frame.position = position;
    frame.seek = seek;
    {
        std::lock_guard<std::mutex> lock(videoQueueLock_);
        if (seek >= acceptedSeek_.load()) {
            videoFramesReceived_.fetch_add(1);
            videoQueue_.push_back(frame);
            queuedVideoBytes_ += size;
            return size;
        }
    }
    pool_.Release(buffer);  // decoded before a seek; outside the lock, as always
    return size;
}

uint32_t FrameQueues::PushVideoFrameReference(const AVFrame* source, uint32_t size, int32_t width,
                                              int32_t height, int32_t pixelFormat, double pts,
                                              int64_t position, uint64_t seek) {
    if (source == nullptr || size == 0) {
        return size;
    }
    if (seek < acceptedSeek_.load()) {
        return size;  // decoded before a seek: dropped without taking a reference
    }
    AVFrame* reference = av_frame_alloc();
    if (reference == nullptr) {
        return 0;
    }
    if (av_frame_ref(reference, source) < 0) {
        av_frame_free(&reference);
        return 0;
    }
    VideoFrame frame;
    frame.frame = reference;
    frame.size = size;
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = pixelFormat;
    frame.pts = pts;
    frame.position = position;
    frame.seek = seek;
    {
        std::lock_guard<std::mutex> lock(videoQueueLock_);
        if (seek >= acceptedSeek_.load()) {
            videoFramesReceived_.fetch_add(1);
            videoQueue_.push_back(frame);
            queuedVideoBytes_ += size;
            return size;
        }
    }
    ReleasePicture(frame);  // a seek came meanwhile; outside the lock, as always
    return size;
}

void FrameQueues::ReleasePicture(VideoFrame& frame) {
    if (frame.frame != nullptr) {
        av_frame_free(&frame.frame);
    }
    if (frame.data != nullptr) {
        pool_.Release(frame.data);
    }
}

uint32_t FrameQueues::PushAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate,
                                     int32_t channels, double pts, uint64_t seek) {
    if (data == nullptr || size == 0) {
        return size;
    }
    // The copy is made before the lock is taken, so that the host's audio
    // pull never waits for it. A block whose memory cannot be had is
    // dropped: the host hears a gap, nothing worse.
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
    std::lock_guard<std::mutex> lock(audioQueueLock_);
    if (!audioRefused_ && seek >= acceptedSeek_.load()) {
        audioQueue_.push_back(std::move(frame));
        queuedAudioBytes_ += size;
    }
    return size;
}

void FrameQueues::PushOverlay(SubtitleOverlay* item) {
    if (item == nullptr) {
        return;
    }
    SubtitleOverlayPtr owned(item);
    std::lock_guard<std::mutex> lock(overlayLock_);
    if (owned->seek >= acceptedOverlaySeek_) {
        overlays_.push_back(std::move(owned));
    }
}

bool FrameQueues::CanAcceptFrames(bool audioOnly, bool videoOnly, int32_t hint) {
    size_t audioBlocks = 0;
    uint64_t audioBytes = 0;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(audioQueueLock_);
        audioBlocks = audioQueue_.size();
        audioBytes = queuedAudioBytes_;
        refused = audioRefused_;
    }
    // While audio is refused (after DiscardAudio, until the host's next pull)
    // the audio queue stays empty whatever is decoded, so its count says
    // nothing about room. Counted as empty, it would let the Demuxer race
    // through the file and drop all its remaining audio. So an audio-only
    // file waits until the refusal ends, and for a file with video the audio
    // counts as full: the pictures keep their bound, and only the audio read
    // alongside the few pictures that still come is dropped.
    if (audioOnly) {
        return !refused && audioBlocks <= kMaxQueuedAudioOnlyBlocks;
    }
    size_t pictures = 0;
    uint64_t videoBytes = 0;
    {
        std::lock_guard<std::mutex> lock(videoQueueLock_);
        pictures = videoQueue_.size();
        videoBytes = queuedVideoBytes_;
    }
    // The byte limit is compared on 64 bits: a sum past 2^31 must not read
    // as room.
    const bool overByteLimit = videoBytes + audioBytes > kMaxQueuedBytes;
    if (hint == PacketHintAudio) {
        // Audio of a file with video waits only for the byte limit, so that
        // a long file whose video is one still picture cannot queue all its
        // audio at once, while ordinary playback never starves the host.
        return !overByteLimit;
    }
    const bool audioFull = audioBlocks > kMaxQueuedAudioBlocks || refused;
    if ((audioFull || videoOnly) && pictures > kMaxQueuedPictures) {
        return false;
    }
    // A host that takes the audio as fast as it comes keeps the audio queue
    // empty: the pictures are then bounded by about a second of them, not by
    // the byte limit alone (which holds dozens of large pictures).
    if (audioBlocks == 0 && pictures > picturesWithoutAudio_.load()) {
        return false;
    }
    return !overByteLimit;
}

void FrameQueues::SetPictureRate(double framesPerSecond) {
    size_t bound = kDefaultPicturesWithoutAudio;
    if (framesPerSecond > 0.0 && framesPerSecond < 1000.0) {
        bound = static_cast<size_t>(framesPerSecond + 0.5);
    }
    picturesWithoutAudio_.store(bound < kMaxQueuedPictures ? kMaxQueuedPictures : bound);
}

uint64_t FrameQueues::FrontBlockBytesLocked() const {
    if (audioQueue_.empty()) {
        return 0;
    }
    const AudioFrame& front = audioQueue_.front();
    const int64_t bytes = static_cast<int64_t>(front.sampleRate / kBlocksPerSecond) *
                          static_cast<int64_t>(front.channels) * 2;
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

bool FrameQueues::AudioBelowOneBlockLocked() const {
    return audioQueue_.empty() || queuedAudioBytes_ < FrontBlockBytesLocked();
}

bool FrameQueues::IsDrained() {
    {
        std::lock_guard<std::mutex> lock(audioQueueLock_);
        if (!AudioBelowOneBlockLocked()) {
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(videoQueueLock_);
        if (!videoQueue_.empty()) {
            return false;
        }
    }
    {
        // What is left is shorter than a block: no take hands it over.
        std::lock_guard<std::mutex> lock(audioQueueLock_);
        if (AudioBelowOneBlockLocked()) {
            audioQueue_.clear();
            queuedAudioBytes_ = 0;
        }
    }
    std::lock_guard<std::mutex> lock(overlayLock_);
    overlays_.clear();
    return true;
}

bool FrameQueues::IsEmpty() {
    {
        std::lock_guard<std::mutex> lock(audioQueueLock_);
        if (!AudioBelowOneBlockLocked()) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(videoQueueLock_);
    return videoQueue_.empty();
}

bool FrameQueues::CanAcceptSubtitle() {
    std::lock_guard<std::mutex> lock(overlayLock_);
    return overlays_.size() <= kMaxQueuedOverlays;
}

int32_t FrameQueues::PaddedHeight(int32_t width, int32_t height) {
    // Widths are at most 4096 once a file is open; 64-bit products keep any
    // other value from overflowing.
    const int64_t w = width;
    const int64_t sixteenByNine = (w * 9) / 16;
    if (height < sixteenByNine) {
        return static_cast<int32_t>(sixteenByNine & ~int64_t{1});
    }
    const int64_t fourByThree = (w * 3) / 4;
    const int64_t fourteenByNine = (w * 9) / 14;
    if (height < fourByThree && height > fourteenByNine) {
        return static_cast<int32_t>(fourByThree & ~int64_t{1});
    }
    return height;
}

int32_t FrameQueues::LetterboxTop(int32_t width, int32_t height) {
    const int32_t padded = PaddedHeight(width, height);
    return padded > height ? ((padded - height) / 2) & ~int32_t{1} : 0;
}

int32_t FrameQueues::ConfigureCanvas(int32_t width, int32_t height) {
    const int32_t padded = PaddedHeight(width, height);
    ReleaseCanvas();
    if (padded != height && width > 0 && padded > 0) {
        canvasWidth_ = width;
        canvasHeight_ = padded;
    }
    return padded;
}

void FrameQueues::ReleaseCanvas() {
    canvasWidth_ = 0;
    canvasHeight_ = 0;
}

namespace {

// Writes an I420 picture of w x h into dest as the middle of a w x padded
// canvas: each plane's bars (Y 0, U and V 0x80) above and below, the
// picture's rows between, each byte written once. The bars are written every
// time: the previous picture in dest may have had a subtitle drawn over them.
// The picture sits `top` luma rows down (an even number), its chroma
// top / 2 rows down; the planes of the canvas start where I420Bytes lays
// them out (U at w * padded, V at w * padded * 5 / 4).
void WriteLetterboxed(uint8_t* dest, const uint8_t* picture, uint64_t w, uint64_t h,
                      uint64_t padded, uint64_t top) {
    const uint64_t canvasLuma = w * padded;
    const uint64_t canvasTotal = (canvasLuma * 3) / 2;
    const uint64_t luma = w * h;
    const uint64_t chroma = luma / 4;
    const uint64_t lumaAt = top * w;
    const uint64_t uAt = canvasLuma + (top * w) / 4;
    const uint64_t vAt = (canvasLuma * 5) / 4 + (top * w) / 4;

    std::memset(dest, kBlackLuma, lumaAt);
    std::memcpy(dest + lumaAt, picture, luma);
    std::memset(dest + lumaAt + luma, kBlackLuma, canvasLuma - lumaAt - luma);

    std::memset(dest + canvasLuma, kNeutralChroma, uAt - canvasLuma);
    std::memcpy(dest + uAt, picture + luma, chroma);
    std::memset(dest + uAt + chroma, kNeutralChroma, vAt - uAt - chroma);
    std::memcpy(dest + vAt, picture + (luma * 5) / 4, chroma);
    std::memset(dest + vAt + chroma, kNeutralChroma, canvasTotal - vAt - chroma);
}

// The same for a picture held as three planes with their strides, for even
// w and h (the rows of an odd size do not tile the canvas's planes; those
// are packed first and written by WriteLetterboxed).
void WriteLetterboxedPlanes(uint8_t* dest, const DecodedPicture& picture, uint64_t w, uint64_t h,
                            uint64_t padded, uint64_t top) {
    const uint64_t canvasLuma = w * padded;
    const uint64_t cw = w / 2;
    const uint64_t ch = h / 2;
    const uint64_t chromaRows = padded / 2;
    const uint64_t chromaTop = top / 2;

    std::memset(dest, kBlackLuma, top * w);
    for (uint64_t row = 0; row < h; ++row) {
        std::memcpy(dest + (top + row) * w,
                    picture.data[0] + static_cast<ptrdiff_t>(row) * picture.linesize[0], w);
    }
    std::memset(dest + (top + h) * w, kBlackLuma, canvasLuma - (top + h) * w);
    for (int plane = 1; plane <= 2; ++plane) {
        uint8_t* c = dest + canvasLuma + static_cast<uint64_t>(plane - 1) * (cw * chromaRows);
        std::memset(c, kNeutralChroma, chromaTop * cw);
        for (uint64_t row = 0; row < ch; ++row) {
            std::memcpy(c + (chromaTop + row) * cw,
                        picture.data[plane] + static_cast<ptrdiff_t>(row) * picture.linesize[plane],
                        cw);
        }
        std::memset(c + (chromaTop + ch) * cw, kNeutralChroma, (chromaRows - chromaTop - ch) * cw);
    }
}

DecodedPicture PlanesOf(const AVFrame* frame, int32_t width, int32_t height) {
    DecodedPicture picture;
    for (int plane = 0; plane < 3; ++plane) {
        picture.data[plane] = frame->data[plane];
        picture.linesize[plane] = frame->linesize[plane];
    }
    picture.width = width;
    picture.height = height;
    return picture;
}

}  // namespace

// A picture reaches dest in one of three ways:
//  - letterboxed, bars and picture written straight into dest, when a
//    canvas exists and the picture pads to exactly the canvas geometry;
//  - unpadded, as it was decoded, when there is no canvas or the picture's
//    geometry differs from the configured one (a stream whose picture size
//    changed) and the picture fits in dest;
//  - not at all (0, buffer back to the pool) when it does not fit in dest,
//    or when its stated size is smaller than its geometry needs.
// So no picture is ever written past the canvas or the presentation buffer,
// and no record is read past its own buffer.
uint32_t FrameQueues::PopVideoFrame(uint8_t* dest, uint32_t destSize, int32_t* outWidth,
                                    int32_t* outHeight, int32_t* outFormat, double* outPts,
                                    VideoFrame* outRecord) {
    if (dest == nullptr || destSize == 0) {
        return 0;
    }
    VideoFrame frame;
    size_t picturesLeft = 0;
    {
        std::lock_guard<std::mutex> lock(videoQueueLock_);
        if (videoQueue_.empty()) {
            return 0;
        }
        frame = videoQueue_.front();
        videoQueue_.pop_front();
        queuedVideoBytes_ -= frame.size;
        picturesLeft = videoQueue_.size();
        takenSeek_ = frame.seek;
    }

    const int32_t width = frame.width;
    int32_t height = frame.height;
    const uint32_t written = WritePicture(frame, dest, destSize, &height);
    if (written > 0) {
        // What the picture does not cover reads as zero bytes.
        std::memset(dest + written, 0, destSize - written);
        if (outWidth != nullptr) {
            *outWidth = width;
        }
        if (outHeight != nullptr) {
            *outHeight = height;
        }
        if (outFormat != nullptr) {
            *outFormat = frame.pixelFormat;
        }
        if (outPts != nullptr) {
            *outPts = frame.pts;
        }
        if (outRecord != nullptr) {
            *outRecord = frame;
            outRecord->data = nullptr;
            outRecord->frame = nullptr;
        }
    }
    // Outside videoQueueLock: the pool is never entered under it.
    ReleasePicture(frame);
    if (picturesLeft <= kLowWaterPictures) {
        RoomMayHaveCome();
    }
    return written;
}

// A referenced frame is packed here, straight into dest: letterboxed, or as
// PackDecodedPicture packs it into a pool buffer (the packed size, its tail
// beyond the rows zeroed). A pool buffer is copied. Both give the host the
// same bytes.
uint32_t FrameQueues::WritePicture(const VideoFrame& frame, uint8_t* dest, uint32_t destSize,
                                   int32_t* height) {
    const int32_t w = frame.width;
    const int32_t h = frame.height;
    if (w <= 0 || h <= 0 || frame.size < I420Bytes(w, h)) {
        return 0;
    }
    if (frame.frame != nullptr && (frame.frame->width < w || frame.frame->height < h)) {
        return 0;  // never read past the frame's own planes
    }
    const DecodedPicture planes =
        frame.frame != nullptr ? PlanesOf(frame.frame, w, h) : DecodedPicture{};
    const int32_t padded = PaddedHeight(w, h);
    if (canvasHeight_ != 0 && w == canvasWidth_ && padded == canvasHeight_ && padded >= h &&
        I420Bytes(w, padded) <= destSize) {
        const int32_t top = ((padded - h) / 2) & ~int32_t{1};
        const auto uw = static_cast<uint64_t>(w);
        const auto uh = static_cast<uint64_t>(h);
        const auto up = static_cast<uint64_t>(padded);
        const auto ut = static_cast<uint64_t>(top);
        if (frame.frame == nullptr) {
            WriteLetterboxed(dest, frame.data, uw, uh, up, ut);
        } else if (w % 2 == 0 && h % 2 == 0) {
            WriteLetterboxedPlanes(dest, planes, uw, uh, up, ut);
        } else {
            oddScratch_.resize(frame.size);
            PackDecodedPicture(planes, oddScratch_.data(), frame.size);
            WriteLetterboxed(dest, oddScratch_.data(), uw, uh, up, ut);
        }
        *height = padded;
        return static_cast<uint32_t>(I420Bytes(w, padded));
    }
    if (frame.size > destSize) {
        return 0;
    }
    if (frame.frame == nullptr) {
        std::memcpy(dest, frame.data, frame.size);
    } else {
        PackDecodedPicture(planes, dest, frame.size);
    }
    return frame.size;
}

size_t FrameQueues::DropLatePictures(double clock) {
    std::deque<VideoFrame> late;
    size_t picturesLeft = 0;
    {
        std::lock_guard<std::mutex> lock(videoQueueLock_);
        while (videoQueue_.size() >= 2 && videoQueue_[1].pts <= clock &&
               videoQueue_.front().seek <= takenSeek_) {
            queuedVideoBytes_ -= videoQueue_.front().size;
            late.push_back(videoQueue_.front());
            videoQueue_.pop_front();
        }
        picturesLeft = videoQueue_.size();
    }
    if (late.empty()) {
        return 0;
    }
    // Outside videoQueueLock: the pool is never entered under it.
    for (VideoFrame& frame : late) {
        ReleasePicture(frame);
    }
    if (picturesLeft <= kLowWaterPictures) {
        RoomMayHaveCome();
    }
    return late.size();
}

bool FrameQueues::PeekVideoFrame(VideoFrame* out) {
    std::lock_guard<std::mutex> lock(videoQueueLock_);
    if (videoQueue_.empty() || out == nullptr) {
        return false;
    }
    *out = videoQueue_.front();
    return true;
}

uint32_t FrameQueues::TakeAudioBlock(uint8_t* dest, uint32_t capacity, uint32_t* outSize,
                                     uint32_t* outSampleRate, uint32_t* outChannels, double* outPts,
                                     uint64_t* outSeek) {
    if (dest == nullptr || outSize == nullptr || outSampleRate == nullptr ||
        outChannels == nullptr) {
        return 0;
    }
    bool lowWater = false;
    const uint32_t bytes = TakeAudioBlockLocked(dest, capacity, outSize, outSampleRate, outChannels,
                                                outPts, outSeek, &lowWater);
    if (lowWater) {
        RoomMayHaveCome();
    }
    return bytes;
}

// TakeAudioBlock under audioQueueLock; *lowWater: records left the queue and
// at most kLowWaterAudioBlocks are left.
uint32_t FrameQueues::TakeAudioBlockLocked(uint8_t* dest, uint32_t capacity, uint32_t* outSize,
                                           uint32_t* outSampleRate, uint32_t* outChannels,
                                           double* outPts, uint64_t* outSeek, bool* lowWater) {
    std::lock_guard<std::mutex> lock(audioQueueLock_);
    if (audioQueue_.empty()) {
        return 0;
    }
    AudioFrame& front = audioQueue_.front();
    const int64_t need64 = static_cast<int64_t>(front.sampleRate / kBlocksPerSecond) *
                           static_cast<int64_t>(front.channels) * 2;
    if (need64 <= 0 || need64 > UINT32_MAX) {
        // A block whose format gives no 20 ms block can never be taken;
        // dropping it keeps the queue moving, so the end is still reached.
        queuedAudioBytes_ -= front.size;
        audioQueue_.pop_front();
        *lowWater = true;
        return 0;
    }
    const uint32_t need = static_cast<uint32_t>(need64);
    if (need > capacity) {
        return 0;
    }
    if (queuedAudioBytes_ < need) {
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
    const size_t records = audioQueue_.size();
    for (size_t i = 0; i < records && remaining > 0; ++i) {
        AudioFrame& record = audioQueue_.front();
        pts = record.pts;
        if (record.size <= remaining) {
            std::memcpy(out, record.data.get(), record.size);
            out += record.size;
            remaining -= record.size;
            audioQueue_.pop_front();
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
    queuedAudioBytes_ -= need;
    *lowWater = audioQueue_.size() <= kLowWaterAudioBlocks;
    if (outPts != nullptr) {
        *outPts = pts;
    }
    return need;
}

void FrameQueues::FlushQueues(bool keepVideo) {
    if (!keepVideo) {
        std::deque<VideoFrame> taken;
        {
            std::lock_guard<std::mutex> lock(videoQueueLock_);
            taken.swap(videoQueue_);
            queuedVideoBytes_ = 0;
        }
        for (VideoFrame& frame : taken) {
            ReleasePicture(frame);
        }
    }
    {
        std::lock_guard<std::mutex> lock(audioQueueLock_);
        audioQueue_.clear();
        queuedAudioBytes_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock(overlayLock_);
        overlays_.clear();
        acceptedOverlaySeek_ = 0;
    }
    RoomMayHaveCome();
}

void FrameQueues::FlushBefore(uint64_t seek, uint64_t overlaySeek, bool keepVideo) {
    acceptedSeek_.store(seek);
    std::deque<VideoFrame> taken;
    {
        std::lock_guard<std::mutex> lock(videoQueueLock_);
        std::deque<VideoFrame> kept;
        for (VideoFrame& frame : videoQueue_) {
            if (keepVideo || frame.seek >= seek) {
                kept.push_back(frame);
            } else {
                queuedVideoBytes_ -= frame.size;
                taken.push_back(frame);
            }
        }
        videoQueue_.swap(kept);
    }
    for (VideoFrame& frame : taken) {
        ReleasePicture(frame);
    }
    {
        std::lock_guard<std::mutex> lock(audioQueueLock_);
        std::deque<AudioFrame> kept;
        for (AudioFrame& frame : audioQueue_) {
            if (frame.seek >= seek) {
                kept.push_back(std::move(frame));
            } else {
                queuedAudioBytes_ -= frame.size;
            }
        }
        audioQueue_.swap(kept);
    }
    {
        std::lock_guard<std::mutex> lock(overlayLock_);
        acceptedOverlaySeek_ = overlaySeek;
        SubtitleOverlayList kept;
        for (SubtitleOverlayPtr& item : overlays_) {
            if (item && item->seek >= overlaySeek) {
                kept.push_back(std::move(item));
            }
        }
        overlays_.swap(kept);
    }
    RoomMayHaveCome();
}

void FrameQueues::DiscardAudio() {
    {
        std::lock_guard<std::mutex> lock(audioQueueLock_);
        audioRefused_ = true;
        audioQueue_.clear();
        queuedAudioBytes_ = 0;
    }
    RoomMayHaveCome();
}

void FrameQueues::ClearAudioRefused() {
    bool wasRefused = false;
    {
        std::lock_guard<std::mutex> lock(audioQueueLock_);
        wasRefused = audioRefused_;
        audioRefused_ = false;
    }
    if (wasRefused) {
        RoomMayHaveCome();
    }
}

uint32_t FrameQueues::QueuedVideoBytes() {
    std::lock_guard<std::mutex> lock(videoQueueLock_);
    return queuedVideoBytes_;
}

uint32_t FrameQueues::QueuedAudioBytes() {
    std::lock_guard<std::mutex> lock(audioQueueLock_);
    return queuedAudioBytes_;
}

size_t FrameQueues::QueuedPictures() {
    std::lock_guard<std::mutex> lock(videoQueueLock_);
    return videoQueue_.size();
}

size_t FrameQueues::QueuedAudioBlocks() {
    std::lock_guard<std::mutex> lock(audioQueueLock_);
    return audioQueue_.size();
}

size_t FrameQueues::QueuedOverlays() {
    std::lock_guard<std::mutex> lock(overlayLock_);
    return overlays_.size();
}

}  // namespace vemora
