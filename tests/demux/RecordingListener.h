// The owner's side of a Demuxer, as the tests need it: records every picture,
// audio block and event in order, keeps queues of what it has not yet
// "presented", and answers CanAcceptFrames and IsDrained from those queues
// with the instance's thresholds (6 pictures, 6 or 50 audio blocks, the byte
// limit). A consumer thread can stand in for the presentation side, taking
// from the queues at a steady pace.
//
// Threads: the DemuxerInterface slots run on the Demuxer's thread; the
// consumer on its own; the test reads through the accessors. One mutex guards
// everything; the condition variable wakes waiters on every change.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "base/InstanceRegistry.h"
#include "demux/DemuxerInterface.h"
#include "present/SubtitleOverlay.h"

namespace vemora::test {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t size = 0;
    double pts = 0.0;
    std::vector<uint8_t> bytes;  // only when keepPictureBytes
};

struct AudioBlock {
    uint32_t size = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    double pts = 0.0;
};

// One rect of a subtitle item, as handed over.
struct SubtitleRectRecord {
    bool drawn = false;  // the item's draw flag
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int colors = 0;
    // Index pixels whose palette entry is opaque white (alpha 255, Y 235).
    size_t whitePixels = 0;
    // Index pixels whose palette entry is not transparent, and the bounds
    // of them within the rect (-1 without any).
    size_t visiblePixels = 0;
    int visibleLeft = -1, visibleTop = -1, visibleRight = -1, visibleBottom = -1;
    // The palette's used entries, (A << 24) | (Y << 16) | (U << 8) | V.
    std::vector<uint32_t> palette;
};

struct SubtitleRecord {
    double pts = 0.0;
    uint32_t startMs = 0;
    uint32_t endMs = 0;
    OverlayPlacement placement = OverlayPlacement::Bottom;
    std::vector<SubtitleRectRecord> rects;
};

enum class EventKind { Picture, Audio, Subtitle, EndOfInput, InputClosed };

class RecordingListener : public DemuxerInterface {
public:
    // The instance's queue thresholds.
    static constexpr size_t kMaxPictures = 6;
    static constexpr size_t kMaxAudioWithVideo = 6;
    static constexpr size_t kMaxAudioOnly = 50;
    static constexpr int64_t kByteLimit = 0x5000000;

    explicit RecordingListener(bool keepPictureBytes = false) : keepBytes_(keepPictureBytes) {}
    ~RecordingListener() override { StopConsumer(); }

    // What the owner learns at open.
    void Configure(bool audioOnly, bool videoOnly) {
        std::lock_guard<std::mutex> lock(mutex_);
        audioOnly_ = audioOnly;
        videoOnly_ = videoOnly;
    }

    void OnVideoFrame(const DecodedPicture* picture, uint32_t size, int32_t width, int32_t height,
                      double pts) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Picture p;
        p.width = width;
        p.height = height;
        p.size = size;
        p.pts = pts;
        if (picture != nullptr && size > 0) {
            // Packed as the instance packs it; a plane shorter than its rows
            // shows up under the address sanitizer.
            std::vector<uint8_t> packed(size);
            PackDecodedPicture(*picture, packed.data(), size);
            for (uint32_t i = 0; i < size; i += 61) {
                checksum_ += packed[i];
            }
            checksum_ += packed[size - 1];
            if (keepBytes_) {
                p.bytes = std::move(packed);
            }
            videoQueue_.push_back(size);
            queuedBytes_ += size;
        }
        // A decoder frame handed over as it is must already be I420; the
        // scaler's output always is.
        pixelFormats_.push_back(picture != nullptr && picture->frame != nullptr
                                    ? picture->frame->format
                                    : static_cast<int32_t>(AV_PIX_FMT_YUV420P));
        pictures_.push_back(std::move(p));
        events_.push_back(EventKind::Picture);
        changed_.notify_all();
    }

    void OnAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate, int32_t channels,
                      double pts) override {
        std::lock_guard<std::mutex> lock(mutex_);
        audio_.push_back({size, sampleRate, channels, pts});
        if (data != nullptr && size > 0) {
            pcm_.insert(pcm_.end(), data, data + size);
            audioQueue_.push_back(size);
            queuedBytes_ += size;
        }
        events_.push_back(EventKind::Audio);
        changed_.notify_all();
    }

    // Records the item and releases it, as the owner's overlay list would.
    void OnSubtitle(SubtitleOverlay* item) override {
        SubtitleOverlayPtr owned(item);
        SubtitleRecord record;
        if (owned) {
            record.pts = owned->pts;
            record.startMs = owned->sub.start_display_time;
            record.endMs = owned->sub.end_display_time;
            record.placement = owned->placement;
            for (unsigned i = 0; i < owned->sub.num_rects; ++i) {
                record.rects.push_back(Describe(*owned, i));
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        subtitles_.push_back(std::move(record));
        events_.push_back(EventKind::Subtitle);
        changed_.notify_all();
    }

    void OnInputClosed() override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(EventKind::InputClosed);
        changed_.notify_all();
    }

    bool CanAcceptFrames(double pts, int32_t hint) override {
        std::lock_guard<std::mutex> lock(mutex_);
        hints_.push_back(hint);
        bool room = true;
        if (audioOnly_) {
            room = audioQueue_.size() <= kMaxAudioOnly;
        } else if ((audioQueue_.size() > kMaxAudioWithVideo || videoOnly_) &&
                   videoQueue_.size() > kMaxPictures) {
            room = false;
        } else if (queuedBytes_ > kByteLimit) {
            room = false;
        }
        if (!room) {
            ++refusals_;
            changed_.notify_all();
        }
        return room;
    }

    // The end of the input, and the log texts the dispatcher delivers while
    // the listener is registered (LogCapture), on any thread.
    void OnEvent(int32_t kind, intptr_t value, double extra) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kind == DemuxerEventEndOfInput) {
            events_.push_back(EventKind::EndOfInput);
        } else if ((kind == DemuxerEventLogInfo || kind == DemuxerEventLogError) && value != 0) {
            logs_.push_back(reinterpret_cast<const wchar_t*>(value));
        }
        changed_.notify_all();
    }

    bool WantsAudio(double pts) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wantsAudioCalls_;
        return wantsAudio_;
    }

    bool IsDrained() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++drainedCalls_;
        changed_.notify_all();
        return videoQueue_.empty() && audioQueue_.empty();
    }

    // --- the presentation side ---

    // Takes everything queued, as a flush does.
    void Flush() {
        std::lock_guard<std::mutex> lock(mutex_);
        videoQueue_.clear();
        audioQueue_.clear();
        queuedBytes_ = 0;
        changed_.notify_all();
    }

    // Takes one picture and a few audio blocks every `interval`.
    void StartConsumer(std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
        StopConsumer();
        consuming_ = true;
        consumer_ = std::thread([this, interval] {
            while (consuming_) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!videoQueue_.empty()) {
                        queuedBytes_ -= videoQueue_.front();
                        videoQueue_.pop_front();
                    }
                    for (int i = 0; i < 4 && !audioQueue_.empty(); ++i) {
                        queuedBytes_ -= audioQueue_.front();
                        audioQueue_.pop_front();
                    }
                }
                std::this_thread::sleep_for(interval);
            }
        });
    }

    void StopConsumer() {
        consuming_ = false;
        if (consumer_.joinable()) {
            consumer_.join();
        }
    }

    void SetWantsAudio(bool wants) {
        std::lock_guard<std::mutex> lock(mutex_);
        wantsAudio_ = wants;
    }

    // --- what the test looks at ---

    // Waits until `done` holds (checked under the lock) or the timeout passes.
    bool WaitFor(const std::function<bool(const RecordingListener&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(*this); });
    }

    // Unlocked views for WaitFor predicates (which run under the lock).
    size_t PictureCountLocked() const { return pictures_.size(); }
    size_t AudioCountLocked() const { return audio_.size(); }
    size_t RefusalsLocked() const { return refusals_; }
    const std::vector<Picture>& PicturesLocked() const { return pictures_; }
    const std::vector<AudioBlock>& AudioLocked() const { return audio_; }
    size_t DrainedCallsLocked() const { return drainedCalls_; }
    size_t CountLocked(EventKind kind) const {
        size_t n = 0;
        for (EventKind e : events_) {
            n += e == kind ? 1 : 0;
        }
        return n;
    }

    size_t Count(EventKind kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(kind);
    }
    std::vector<Picture> Pictures() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pictures_;
    }
    size_t PictureCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pictures_.size();
    }
    std::vector<AudioBlock> Audio() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return audio_;
    }
    size_t AudioCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return audio_.size();
    }
    std::vector<uint8_t> Pcm() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pcm_;
    }
    std::vector<EventKind> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<int32_t> Hints() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return hints_;
    }
    std::vector<int32_t> PixelFormats() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pixelFormats_;
    }
    size_t WantsAudioCalls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return wantsAudioCalls_;
    }
    size_t Refusals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return refusals_;
    }
    std::vector<SubtitleRecord> Subtitles() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return subtitles_;
    }
    std::vector<std::wstring> Logs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }

private:
    static SubtitleRectRecord Describe(const SubtitleOverlay& item, unsigned i) {
        constexpr uint32_t kOpaqueWhite = 0xFFEB8080;  // A 255, Y 235, U 128, V 128
        SubtitleRectRecord r;
        const AVSubtitleRect* rect = item.sub.rects[i];
        r.drawn = i < kMaxOverlayRects && item.draw[i] != 0;
        if (rect == nullptr || !r.drawn) {
            return r;
        }
        r.x = rect->x;
        r.y = rect->y;
        r.width = rect->w;
        r.height = rect->h;
        r.colors = rect->nb_colors;
        const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
        r.palette.assign(palette, palette + std::clamp(rect->nb_colors, 0, 256));
        for (int y = 0; y < rect->h; ++y) {
            for (int x = 0; x < rect->w; ++x) {
                uint8_t index = rect->data[0][y * rect->linesize[0] + x];
                r.whitePixels += palette[index] == kOpaqueWhite ? 1 : 0;
                if ((palette[index] >> 24) != 0) {
                    ++r.visiblePixels;
                    r.visibleLeft = r.visibleLeft < 0 ? x : std::min(r.visibleLeft, x);
                    r.visibleTop = r.visibleTop < 0 ? y : r.visibleTop;
                    r.visibleRight = std::max(r.visibleRight, x);
                    r.visibleBottom = y;
                }
            }
        }
        return r;
    }

    const bool keepBytes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool audioOnly_ = false;
    bool videoOnly_ = false;
    bool wantsAudio_ = true;
    std::deque<uint32_t> videoQueue_;
    std::deque<uint32_t> audioQueue_;
    int64_t queuedBytes_ = 0;
    std::vector<Picture> pictures_;
    std::vector<int32_t> pixelFormats_;
    std::vector<AudioBlock> audio_;
    std::vector<uint8_t> pcm_;
    std::vector<EventKind> events_;
    std::vector<int32_t> hints_;
    std::vector<std::wstring> logs_;
    std::vector<SubtitleRecord> subtitles_;
    size_t refusals_ = 0;
    size_t drainedCalls_ = 0;
    size_t wantsAudioCalls_ = 0;
    uint64_t checksum_ = 0;
    std::atomic<bool> consuming_{false};
    std::thread consumer_;
};

// Makes a listener the receiver of the engine's log messages, as a live
// instance is, for as long as it exists.
class LogCapture {
public:
    explicit LogCapture(RecordingListener& listener) : listener_(listener) {
        InstanceRegistry& registry = InstanceRegistry::Get();
        registry.Lock().LockExclusive();
        registry.Insert(&listener_, &listener_);
        registry.Lock().Unlock();
    }
    ~LogCapture() {
        InstanceRegistry& registry = InstanceRegistry::Get();
        registry.Lock().LockExclusive();
        registry.Remove(&listener_);
        registry.Lock().Unlock();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    RecordingListener& listener_;
};

}  // namespace vemora::test
