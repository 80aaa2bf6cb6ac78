// minimal-host: the smallest useful Vemora host. Opens a media file, counts
// the pictures the engine pushes, pulls the audio as a sound card would,
// pauses, seeks to the middle, plays to the end and closes.
//
//   minimal-host FILE
//
// Exit status: 0 played to the end, 1 usage or engine failure, 2 refused.
#include <vemora/vemora.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace std::chrono_literals;

// Notify runs on the engine's threads: keep it short, copy what you need.
class Sink : public IMediaFileSink {
public:
    // Pictures from EventStarted on: before it, a video file shows a black
    // stand-in picture while its first picture is decoded.
    std::atomic<int> pictures{0};
    std::atomic<bool> started{false}, ended{false}, failed{false};

    int32_t Notify(IMediaFile*, uint32_t code, uintptr_t param1, uintptr_t, uintptr_t param3,
                   uintptr_t) override {
        switch (code) {
            case EventStarted:
                started = true;
                break;
            case EventVideoFrame: {
                if (!started) {
                    break;
                }
                // The picture is valid only until Notify returns.
                const auto* frame = reinterpret_cast<const VideoFrameInfo*>(param1);
                if (pictures++ == 0) {
                    std::printf("first picture: %dx%d I420, %u bytes\n", frame->width,
                                frame->height, frame->size);
                }
                break;
            }
            case EventEndOfStream:
                ended = true;
                break;
            case EventOpenFailed:
                failed = true;
                break;
            case EventLog:
                if (param1 == 1) {  // errors only; 0 is information
                    std::printf("engine: %ls\n", reinterpret_cast<const wchar_t*>(param3));
                }
                break;
        }
        return 0;
    }
};

// Waits until done() or the time is up; true when done() came true.
template <typename F>
static bool WaitFor(F done, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: minimal-host FILE\n");
        return 1;
    }
    std::setlocale(LC_ALL, "");  // paths and log texts are wide strings
    const size_t length = std::mbstowcs(nullptr, argv[1], 0);
    if (length == static_cast<size_t>(-1)) {
        std::fprintf(stderr, "%s: not a valid file name in this locale\n", argv[1]);
        return 1;
    }
    std::wstring path(length, L'\0');
    std::mbstowcs(path.data(), argv[1], length);

    // CreateInstanceEx: an audio-only file gets pictures too (its cover, or a
    // music note). CreateInstance(path, &sink) would give it none.
    Sink sink;
    CreateParams params{sizeof(CreateParams), path.c_str(), &sink};
    IMediaFile* media = CreateInstanceEx(&params);
    if (!media->Open()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sink.failed ? "cannot be played" : "refused");
        DestroyInstance(media);
        return sink.failed ? 1 : 2;
    }

    // The audio thread: one 20 ms block every 20 ms, as a sound card takes it.
    // Each block moves the clock that paces the pictures.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> audioMs{0};
    std::thread audio([&] {
        uint8_t block[3840];  // the largest block: 48000 Hz stereo
        while (!stop) {
            uint32_t size = 0, rate = 0, channels = 0;  // outputs only
            if (media->GetAudioData(block, &size, &rate, &channels, 0, 0) > 0) {
                audioMs += 20;  // a real host hands block to its sound device here
            }
            std::this_thread::sleep_for(20ms);
        }
    });

    MediaInfo info{};
    media->GetMediaInfo(0, nullptr, &info);
    int64_t pos = 0, duration = 0;
    media->GetPosEx(&pos, &duration);
    WaitFor([&] { return sink.pictures > 0; }, 5s);

    media->Pause();
    std::this_thread::sleep_for(600ms);  // the last picture keeps coming, twice a second
    std::printf("paused: %s\n", media->IsPaused() ? "yes" : "no");
    media->Resume();

    sink.ended = false;
    const int64_t target = duration > 0 ? duration / 2 : 0;
    const int before = sink.pictures;
    media->SetPosEx(target);
    // The position once the first picture from the new place has come.
    if (WaitFor([&] { return sink.pictures > before + 1; }, 5s)) {
        int64_t landed = 0;
        media->GetPosEx(&landed, &duration);
        std::printf("seek to %lld ms: playing at %lld ms\n", static_cast<long long>(target),
                    static_cast<long long>(landed));
    }
    const auto limit = std::chrono::milliseconds(10000 + 2 * std::max<int64_t>(duration, 0));
    const bool reachedEnd = WaitFor([&] { return sink.ended.load(); }, limit);
    media->GetPosEx(&pos, &duration);

    stop = true;
    audio.join();
    media->Close();
    DestroyInstance(media);

    const bool hasAudio = info.audioCodecName[0] != '\0';
    std::printf("pictures: %d, audio: %llu ms, end at %lld of %lld ms\n", sink.pictures.load(),
                static_cast<unsigned long long>(audioMs.load()), static_cast<long long>(pos),
                static_cast<long long>(duration));
    const bool ok = reachedEnd && sink.pictures > 0 && (!hasAudio || audioMs > 0);
    if (!ok)
        std::fprintf(stderr, "%s: playback did not complete\n", argv[1]);
    return ok ? 0 : 1;
}
