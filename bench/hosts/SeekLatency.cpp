// Seek latency of the engine as a host sees it: a clip is opened through the
// public API, audio is pulled at real time by a host audio thread, and each
// target of the command line is sought with SetPosEx once the picture of the
// previous seek has arrived. For every seek one JSON line goes to the standard
// output: the target, the milliseconds from SetPosEx to the first picture
// after it, and that picture's CRC-32 (so that the caller can tell which
// picture it was).
//
//   seek-latency CLIP TARGET_MS...
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vemora/vemora.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kAudioBufferBytes = 3840;
constexpr auto kBlockPeriod = std::chrono::milliseconds(20);
constexpr auto kPictureTimeout = std::chrono::seconds(30);

uint32_t Crc32(const uint8_t* data, size_t size) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[i] = c;
        }
        made = true;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// Records when the first decoded picture after a mark arrives, and its CRC.
class Sink : public IMediaFileSink {
public:
    int32_t Notify(IMediaFile*, uint32_t code, uintptr_t param1, uintptr_t, uintptr_t,
                   uintptr_t) override {
        if (code == EventStarted) {
            started_.store(true);
        }
        if (code != EventVideoFrame || !started_.load()) {
            return 0;
        }
        const auto* info = reinterpret_cast<const VideoFrameInfo*>(param1);
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_ && info != nullptr && info->data != nullptr) {
            waiting_ = false;
            when_ = Clock::now();
            crc_ = Crc32(info->data, info->size);
            changed_.notify_all();
        }
        return 0;
    }

    void Arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_ = true;
    }

    bool Wait(Clock::time_point* when, uint32_t* crc) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kPictureTimeout, [this] { return !waiting_; })) {
            return false;
        }
        *when = when_;
        *crc = crc_;
        return true;
    }

private:
    std::atomic<bool> started_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    Clock::time_point when_;
    uint32_t crc_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: seek-latency CLIP TARGET_MS...\n");
        return 2;
    }
    std::wstring path;
    for (const char* p = argv[1]; *p != '\0'; ++p) {
        path += static_cast<wchar_t>(static_cast<unsigned char>(*p));  // ASCII paths
    }
    Sink sink;
    IMediaFile* file = CreateInstance(path.c_str(), &sink);
    if (file == nullptr || file->Open() != 1) {
        std::fprintf(stderr, "seek-latency: cannot open %s\n", argv[1]);
        return 1;
    }
    std::atomic<bool> pulling{true};
    std::thread audio([&] {
        std::vector<uint8_t> pcm(kAudioBufferBytes);
        auto next = Clock::now();
        while (pulling.load()) {
            next += kBlockPeriod;
            std::this_thread::sleep_until(next);
            uint32_t size = 0, rate = 0, channels = 0;
            file->GetAudioData(pcm.data(), &size, &rate, &channels, 0, 0);
        }
    });
    int status = 0;
    // The first decoded picture after opening, then a second of playback.
    sink.Arm();
    Clock::time_point when;
    uint32_t crc = 0;
    if (!sink.Wait(&when, &crc)) {
        std::fprintf(stderr, "seek-latency: no picture\n");
        status = 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 2; i < argc && status == 0; ++i) {
        const int64_t target = std::strtoll(argv[i], nullptr, 10);
        sink.Arm();
        const Clock::time_point asked = Clock::now();
        file->SetPosEx(target);
        if (!sink.Wait(&when, &crc)) {
            std::fprintf(stderr, "seek-latency: no picture after the seek to %lld ms\n",
                         static_cast<long long>(target));
            status = 1;
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(when - asked).count();
        std::printf("{\"target_ms\":%lld,\"latency_ms\":%.2f,\"crc32\":%u}\n",
                    static_cast<long long>(target), ms, crc);
        std::fflush(stdout);
        // A little playback between seeks, as a viewer's.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    pulling.store(false);
    audio.join();
    file->Close();
    DestroyInstance(file);
    return status;
}
