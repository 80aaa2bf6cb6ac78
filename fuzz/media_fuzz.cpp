// Media input through the public interface only, as a host sees it: the
// bytes become a file with a media extension, which an instance probes,
// opens and plays for a few clock ticks while audio is pulled, seeks, plays a
// little more, and closes.
//
// The one engine header it includes besides the public one counts the threads
// ended by force, which must stay 0.
//
// Input: 1 byte picking the extension (low four bits) and the entry point
// (bit 4: CreateInstanceEx, which gives audio-only files pictures), then the
// file's bytes. The sink reads
// every byte of each picture and log text it is handed, and checks each audio
// block's size against its format, so a short buffer is reported where it is
// delivered.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "platform/Threads.h"
#include "vemora/vemora.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr const char* kExtensions[] = {"mkv", "mp4", "avi", "ts",   "flv", "mov", "webm", "mp3",
                                       "wav", "ogg", "aac", "flac", "asf", "vob", "3gp",  "m2ts"};
constexpr size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);
static_assert(kExtensionCount == 16, "the low four bits of the first byte pick the extension");
constexpr uint8_t kCreateInstanceExBit = 0x10;

// The largest 20 ms block: 48000 Hz, 2 channels, 16 bits.
constexpr uint32_t kAudioCapacity = 48000 / 50 * 2 * 2;
// Rounds of playback before and after the seek; each pulls one audio block
// and waits a little under the clock's 10 ms tick.
constexpr int kRoundsBeforeSeek = 12;
constexpr int kRoundsAfterSeek = 6;
constexpr auto kRoundPause = std::chrono::milliseconds(4);

class FuzzSink final : public IMediaFileSink {
public:
    int32_t Notify(IMediaFile*, uint32_t code, uintptr_t param1, uintptr_t, uintptr_t param3,
                   uintptr_t) override {
        if (code == EventVideoFrame) {
            const auto* frame = reinterpret_cast<const VideoFrameInfo*>(param1);
            VEMORA_FUZZ_CHECK(frame != nullptr && frame->data != nullptr);
            VEMORA_FUZZ_CHECK(frame->format == FrameFormatI420);
            VEMORA_FUZZ_CHECK(frame->width > 0 && frame->height > 0);
            // width x height x 3 / 2 for even sizes; for odd ones the buffer's
            // size with rounded-up chroma, never less than the packed planes.
            const uint64_t w = static_cast<uint32_t>(frame->width);
            const uint64_t h = static_cast<uint32_t>(frame->height);
            VEMORA_FUZZ_CHECK(frame->size >= w * h + 2 * (w / 2) * (h / 2));
            if (w % 2 == 0 && h % 2 == 0) {
                VEMORA_FUZZ_CHECK(frame->size == w * h * 3 / 2);
            }
            uint32_t sum = 0;
            for (uint32_t i = 0; i < frame->size; ++i) {
                sum += frame->data[i];
            }
            checksum.fetch_add(sum, std::memory_order_relaxed);
        } else if (code == EventLog) {
            const auto* text = reinterpret_cast<const wchar_t*>(param3);
            VEMORA_FUZZ_CHECK(text != nullptr);
            checksum.fetch_add(static_cast<uint32_t>(std::wcslen(text)), std::memory_order_relaxed);
        } else if (code == EventEndOfStream) {
            ended.store(true, std::memory_order_relaxed);
        }
        return 0;
    }

    std::atomic<bool> ended{false};
    std::atomic<uint32_t> checksum{0};
};

void PullAudio(IMediaFile& media, uint8_t* block) {
    uint32_t size = kAudioCapacity;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    const uint32_t got = media.GetAudioData(block, &size, &sampleRate, &channels, 0, 0);
    VEMORA_FUZZ_CHECK(got <= kAudioCapacity);
    if (got == 0) {
        return;
    }
    VEMORA_FUZZ_CHECK(size == got);
    VEMORA_FUZZ_CHECK(sampleRate == 8000 || sampleRate == 16000 || sampleRate == 32000 ||
                      sampleRate == 44100 || sampleRate == 48000);
    VEMORA_FUZZ_CHECK(channels == 1 || channels == 2);
    VEMORA_FUZZ_CHECK(got == sampleRate / 50 * channels * 2);
}

void Play(IMediaFile& media, FuzzSink& sink, uint8_t* block, int rounds) {
    for (int i = 0; i < rounds && !sink.ended.load(std::memory_order_relaxed); ++i) {
        PullAudio(media, block);
        std::this_thread::sleep_for(kRoundPause);
    }
}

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
    const bool withPictures = (data[0] & kCreateInstanceExBit) != 0;
    const std::wstring path = vemora::fuzz::WriteScratchFile(name, data + 1, size - 1);

    const uint32_t forcedBefore = vemora::platform::PlatformThread::ForcedTerminations();
    FuzzSink sink;
    IMediaFile* media = nullptr;
    if (withPictures) {
        const CreateParams params{sizeof(CreateParams), path.c_str(), &sink};
        media = CreateInstanceEx(&params);
    } else {
        media = CreateInstance(path.c_str(), &sink);
    }
    VEMORA_FUZZ_CHECK(media != nullptr);

    MediaInfo info;
    uint32_t audioOnly = 0;
    media->GetMediaInfo(0, &audioOnly, &info);

    // The exact capacity the engine is told, so a longer write is reported.
    const auto block = std::make_unique<uint8_t[]>(kAudioCapacity);
    if (media->Open() == 1) {
        Play(*media, sink, block.get(), kRoundsBeforeSeek);
        int64_t position = 0;
        int64_t duration = 0;
        media->GetPosEx(&position, &duration);
        media->SetPosEx(duration > 0 ? duration / 2 : 0);
        sink.ended.store(false, std::memory_order_relaxed);  // a seek re-arms the end
        Play(*media, sink, block.get(), kRoundsAfterSeek);
        media->GetPos(&position, &duration);
    }
    media->Close();
    // Close must end every thread of the instance without forcing any.
    VEMORA_FUZZ_CHECK(vemora::platform::PlatformThread::ForcedTerminations() == forcedBefore);
    DestroyInstance(media);
    return 0;
}
