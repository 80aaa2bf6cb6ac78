#include "present/VideoQueue.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>

#include "present/I420Layout.h"
#include "present/Letterbox.h"

namespace vemora {

namespace {

uint64_t I420Bytes(int32_t w, int32_t h) {
    return I420LayoutOf(w, h).totalBytes;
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

// The record of a picture about to be queued; its data or frame is set by the
// caller.
VideoFrame RecordOf(uint32_t size, int32_t width, int32_t height, double pts, int64_t position,
                    uint64_t seek) {
    VideoFrame frame;
    frame.size = size;
    frame.width = width;
    frame.height = height;
    frame.pts = pts;
    frame.position = position;
    frame.seek = seek;
    return frame;
}

}  // namespace

// Runs when no other thread can reach the queue any more.
VideoQueue::~VideoQueue() {
    for (VideoFrame& frame : queue_) {
        ReleasePicture(frame);
    }
    queue_.clear();
}

bool VideoQueue::Enqueue(const VideoFrame& frame) {
    std::lock_guard<std::mutex> lock(lock_);
    if (frame.seek < acceptedSeek_.load()) {
        return false;
    }
    received_.fetch_add(1);
    queue_.push_back(frame);
    queuedBytes_ += frame.size;
    return true;
}

uint32_t VideoQueue::PushPicture(const DecodedPicture& picture, uint32_t size, double pts,
                                 uint64_t seek) {
    if (picture.frame != nullptr) {
        return PushReference(picture.frame, size, picture.width, picture.height, pts,
                             picture.position, seek);
    }
    if (size == 0) {
        return size;
    }
    uint8_t* buffer = pool_.Acquire(size);
    if (buffer == nullptr) {
        return 0;
    }
    PackDecodedPicture(picture, buffer, size);
    VideoFrame frame = RecordOf(size, picture.width, picture.height, pts, picture.position, seek);
    frame.data = buffer;
    if (!Enqueue(frame)) {
        ReleasePicture(frame);  // decoded before a seek; outside the lock, as always
    }
    return size;
}

uint32_t VideoQueue::PushCopy(const uint8_t* data, uint32_t size, int32_t width, int32_t height,
                              double pts) {
    if (data == nullptr || size == 0) {
        return size;
    }
    uint8_t* buffer = pool_.Acquire(size);
    if (buffer == nullptr) {
        return 0;
    }
    std::memcpy(buffer, data, size);
    VideoFrame frame = RecordOf(size, width, height, pts, -1, 0);
    frame.data = buffer;
    if (!Enqueue(frame)) {
        ReleasePicture(frame);
    }
    return size;
}

uint32_t VideoQueue::PushReference(const AVFrame* source, uint32_t size, int32_t width,
                                   int32_t height, double pts, int64_t position, uint64_t seek) {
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
    VideoFrame frame = RecordOf(size, width, height, pts, position, seek);
    frame.frame = reference;
    if (!Enqueue(frame)) {
        ReleasePicture(frame);  // a seek came meanwhile; outside the lock, as always
    }
    return size;
}

void VideoQueue::ReleasePicture(VideoFrame& frame) {
    if (frame.frame != nullptr) {
        av_frame_free(&frame.frame);
    }
    if (frame.data != nullptr) {
        pool_.Release(frame.data);
        frame.data = nullptr;
    }
}

int32_t VideoQueue::ConfigureCanvas(int32_t width, int32_t height) {
    const int32_t padded = PaddedHeight(width, height);
    ReleaseCanvas();
    if (padded != height && width > 0 && padded > 0) {
        canvasWidth_ = width;
        canvasHeight_ = padded;
    }
    return padded;
}

void VideoQueue::ReleaseCanvas() {
    canvasWidth_ = 0;
    canvasHeight_ = 0;
}

// A picture reaches dest in one of three ways:
//  - letterboxed, bars and picture written straight into dest, when a
//    canvas exists and the picture pads to exactly the canvas geometry;
//  - unpadded, as it was decoded, when there is no canvas or the picture's
//    geometry differs from the configured one (a stream whose picture size
//    changed) and the picture fits in dest;
//  - not at all (0, memory given back) when it does not fit in dest, or when
//    its stated size is smaller than its geometry needs.
// So no picture is ever written past the canvas or the presentation buffer,
// and no record is read past its own buffer.
uint32_t VideoQueue::Pop(uint8_t* dest, uint32_t destSize, int32_t* outWidth, int32_t* outHeight,
                         double* outPts, VideoFrame* outRecord) {
    if (dest == nullptr || destSize == 0) {
        return 0;
    }
    VideoFrame frame;
    size_t picturesLeft = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (queue_.empty()) {
            return 0;
        }
        frame = queue_.front();
        queue_.pop_front();
        queuedBytes_ -= frame.size;
        picturesLeft = queue_.size();
        takenSeek_ = frame.seek;
    }

    int32_t height = frame.height;
    const uint32_t written = WritePicture(frame, dest, destSize, &height);
    if (written > 0) {
        // What the picture does not cover reads as zero bytes.
        std::memset(dest + written, 0, destSize - written);
        if (outWidth != nullptr) {
            *outWidth = frame.width;
        }
        if (outHeight != nullptr) {
            *outHeight = height;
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
    // Outside the lock: the pool is never entered under it.
    ReleasePicture(frame);
    if (picturesLeft <= kLowWaterPictures) {
        roomHook_();
    }
    return written;
}

// A referenced frame is packed here, straight into dest: letterboxed, or as
// PackDecodedPicture packs it into a pool buffer (the packed size, its tail
// beyond the rows zeroed). A pool buffer is copied. Both give the host the
// same bytes.
uint32_t VideoQueue::WritePicture(const VideoFrame& frame, uint8_t* dest, uint32_t destSize,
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
        const int32_t top = LetterboxTop(w, h);
        if (frame.frame == nullptr) {
            WriteLetterboxed(dest, frame.data, w, h, padded, top);
        } else if (w % 2 == 0 && h % 2 == 0) {
            WriteLetterboxedPlanes(dest, planes, padded, top);
        } else {
            oddScratch_.resize(frame.size);
            PackDecodedPicture(planes, oddScratch_.data(), frame.size);
            WriteLetterboxed(dest, oddScratch_.data(), w, h, padded, top);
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

size_t VideoQueue::DropLate(double clock) {
    std::deque<VideoFrame> late;
    size_t picturesLeft = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        while (queue_.size() >= 2 && queue_[1].pts <= clock && queue_.front().seek <= takenSeek_) {
            queuedBytes_ -= queue_.front().size;
            late.push_back(queue_.front());
            queue_.pop_front();
        }
        picturesLeft = queue_.size();
    }
    if (late.empty()) {
        return 0;
    }
    // Outside the lock: the pool is never entered under it.
    for (VideoFrame& frame : late) {
        ReleasePicture(frame);
    }
    if (picturesLeft <= kLowWaterPictures) {
        roomHook_();
    }
    return late.size();
}

bool VideoQueue::Peek(VideoFrame* out) {
    std::lock_guard<std::mutex> lock(lock_);
    if (queue_.empty() || out == nullptr) {
        return false;
    }
    *out = queue_.front();
    return true;
}

void VideoQueue::FlushBefore(uint64_t seek, bool keepAll) {
    acceptedSeek_.store(seek);
    std::deque<VideoFrame> taken;
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::deque<VideoFrame> kept;
        for (VideoFrame& frame : queue_) {
            if (keepAll || frame.seek >= seek) {
                kept.push_back(frame);
            } else {
                queuedBytes_ -= frame.size;
                taken.push_back(frame);
            }
        }
        queue_.swap(kept);
    }
    for (VideoFrame& frame : taken) {
        ReleasePicture(frame);
    }
}

void VideoQueue::Clear() {
    std::deque<VideoFrame> taken;
    {
        std::lock_guard<std::mutex> lock(lock_);
        taken.swap(queue_);
        queuedBytes_ = 0;
    }
    for (VideoFrame& frame : taken) {
        ReleasePicture(frame);
    }
}

size_t VideoQueue::QueuedPictures() {
    std::lock_guard<std::mutex> lock(lock_);
    return queue_.size();
}

uint32_t VideoQueue::QueuedBytes() {
    std::lock_guard<std::mutex> lock(lock_);
    return queuedBytes_;
}

}  // namespace vemora
