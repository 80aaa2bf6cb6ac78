// Media input straight into the Demuxer, as an instance drives it: Init on
// the bytes written to a file, the decode thread run until the end of the
// input (or a short while), a seek into the middle, a little more decoding,
// Stop and Close. The listener takes everything at once, packs every picture
// as the instance does, reads every byte of it and of every audio block, and
// checks their sizes.
//
// Input: 1 byte picking the extension, then the file's bytes (the seeds are
// shared with the media target).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "FuzzSupport.h"
#include "demux/Demuxer.h"
#include "demux/DemuxerInterface.h"
#include "platform/Threads.h"
#include "present/SubtitleOverlay.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr const char* kExtensions[] = {"mkv", "mp4", "avi", "ts",   "flv", "mov", "webm", "mp3",
                                       "wav", "ogg", "aac", "flac", "asf", "vob", "3gp",  "m2ts"};
constexpr size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

// What an instance accepts at open; it refuses anything larger.
constexpr int32_t kMaxWidth = 4096;
constexpr int32_t kMaxHeight = 2160;
constexpr int32_t kMaxChannels = 6;
// How long each half of the run may take before the input is left unfinished.
constexpr auto kRunLimit = std::chrono::milliseconds(300);
// Pictures taken before the listener reports no room (the loop then waits).
constexpr uint32_t kMaxPictures = 200;

class FuzzListener final : public vemora::DemuxerInterface {
public:
    void OnVideoFrame(const vemora::DecodedPicture* picture, uint32_t size, int32_t width,
                      int32_t height, double pts) override {
        if (picture == nullptr) {
            VEMORA_FUZZ_CHECK(size == 0);  // a picture without a 4:2:0 size
            return;
        }
        VEMORA_FUZZ_CHECK(width > 0 && height > 0);
        VEMORA_FUZZ_CHECK(picture->width == width && picture->height == height);
        // At least the three packed planes: Y, then U and V of (w/2) x (h/2).
        const uint64_t w = static_cast<uint32_t>(width);
        const uint64_t h = static_cast<uint32_t>(height);
        VEMORA_FUZZ_CHECK(size >= w * h + 2 * (w / 2) * (h / 2));
        // Packed as the instance packs it, into a block of exactly size bytes:
        // a plane shorter than its rows, or a write past the block, is reported.
        const auto packed = std::make_unique<uint8_t[]>(size);
        vemora::PackDecodedPicture(*picture, packed.get(), size);
        Touch(packed.get(), size);
        pictures.fetch_add(1, std::memory_order_relaxed);
    }
    void OnAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate, int32_t channels,
                      double pts) override {
        VEMORA_FUZZ_CHECK(data != nullptr || size == 0);
        VEMORA_FUZZ_CHECK(channels == 1 || channels == 2);
        VEMORA_FUZZ_CHECK(size % (2 * static_cast<uint32_t>(channels)) == 0);
        Touch(data, size);
    }
    void OnSubtitle(vemora::SubtitleOverlay* item) override {
        vemora::ReleaseSubtitleOverlay(item);
    }
    void OnInputClosed() override {}
    bool CanAcceptFrames(double, int32_t) override {
        return pictures.load(std::memory_order_relaxed) < kMaxPictures;
    }
    bool WantsAudio(double) override { return true; }
    bool IsDrained() override { return true; }
    void OnEvent(int32_t kind, intptr_t value, double extra) override {
        if (kind == vemora::DemuxerEventEndOfInput) {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            changed.notify_all();
        }
    }

    // Waits up to kRunLimit for the end of the input, then clears the mark.
    void WaitForEnd() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, kRunLimit, [this] { return ended; });
        ended = false;
    }

    std::atomic<uint32_t> pictures{0};

private:
    void Touch(const uint8_t* bytes, uint32_t size) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < size; ++i) {
            sum += bytes[i];
        }
        checksum.fetch_add(sum, std::memory_order_relaxed);
    }

    std::atomic<uint32_t> checksum{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);  // damaged input makes FFmpeg talk on every packet
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string name = std::string("input.") + kExtensions[data[0] % kExtensionCount];
    const std::wstring path = vemora::fuzz::WriteScratchFile(name, data + 1, size - 1);

    // The listener outlives the Demuxer, whose destructor stops its thread.
    FuzzListener listener;
    vemora::Demuxer demuxer;
    if (demuxer.Init(path) != 0) {
        return 0;
    }
    const uint32_t forcedBefore = vemora::platform::PlatformThread::ForcedTerminations();
    vemora::StreamInfo info;
    demuxer.GetStreamInfo(&info);
    if (info.width <= kMaxWidth && info.height <= kMaxHeight && info.channels <= kMaxChannels) {
        // The instance's audio output choices: one of the five rates kept,
        // anything else 44100 Hz; more than two channels mixed to stereo.
        const int32_t rate = info.sampleRate;
        if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 44100 && rate != 48000) {
            demuxer.SetOutputRate44100();
        }
        if (info.channels > 2) {
            demuxer.SetOutputStereo();
        }
        demuxer.SetListener(&listener);
        if (demuxer.Start() == 0) {
            listener.WaitForEnd();
            const int32_t durationMs = demuxer.GetDurationMs();
            demuxer.RequestSeekMs(durationMs > 0 ? durationMs / 2 : 0, 0);
            listener.WaitForEnd();
            demuxer.Stop();
            // The loop must see the stop request: ending it by force is a fault.
            VEMORA_FUZZ_CHECK(vemora::platform::PlatformThread::ForcedTerminations() ==
                              forcedBefore);
        }
    }
    demuxer.Close();
    return 0;
}
