// Storms: several instances, each driven by its own host thread through a long
// random sequence of calls in any order, with a second host thread per
// instance pulling audio as an audio device would. Real clips, real threads.
// Nothing may deadlock, crash, trip a sanitizer or end a thread by force,
// every Close must come back within a second, and 99 in 100 Closes of an open
// instance within 50 ms (see CloseLimit.h), hostile subtitle files beside
// some of the clips notwithstanding.
//
// VEMORA_STORM_SECONDS sets the length of a run (default 10 s, 5 s under
// ThreadSanitizer); VEMORA_STORM_SEED replays the random sequences of an
// earlier run (the seed is printed at the start and with every failure; the
// interleaving of the threads is not replayed, only what each one does).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CloseLimit.h"
#include "platform/Threads.h"
#include "support/Paths.h"
#include "vemora/vemora.h"

namespace vemora::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInstances = 8;
constexpr int kDefaultSeconds = kUnderThreadSanitizer ? 5 : 10;
// An operation running this long has stalled: Stop's own bounded wait is 5 s,
// so anything past it is a hang, not a slow machine.
constexpr int64_t kStallMs = 20000;
constexpr uint32_t kAudioCapacity = 3840;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    return static_cast<int>(std::strtol(value, nullptr, 10));
}

uint32_t StormSeed() {
    const char* value = std::getenv("VEMORA_STORM_SEED");
    if (value != nullptr && *value != '\0') {
        return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    }
    return std::random_device{}();
}

// Every call a host thread makes, for the watchdog and the tally.
enum class Op : int {
    None,
    Create,
    Destroy,
    Open,
    Close,
    Pause,
    Resume,
    IsPaused,
    IsOpen,
    IsAudioOnly,
    SetPos,
    SetPosEx,
    CommandSeek,
    GetPos,
    GetPosEx,
    CommandPos,
    GetMediaInfo,
    FlushAudio,
    CommandFlush,
    Play,  // the host leaves the instance alone for a moment
    GetAudioData,
    Count,
};

const char* OpName(Op op) {
    static constexpr std::array<const char*, static_cast<size_t>(Op::Count)> kNames = {
        "none",         "create",   "destroy",     "Open",         "Close",        "Pause",
        "Resume",       "IsPaused", "IsOpen",      "IsAudioOnly",  "SetPos",       "SetPosEx",
        "Command(102)", "GetPos",   "GetPosEx",    "Command(101)", "GetMediaInfo", "FlushAudio",
        "Command(100)", "play",     "GetAudioData"};
    return kNames[static_cast<size_t>(op)];
}

// What one host thread is doing, published for the watchdog.
struct Activity {
    std::atomic<int> op{0};
    std::atomic<int64_t> sinceMs{0};

    void Begin(Op o) {
        sinceMs.store(NowMs());
        op.store(static_cast<int>(o));
    }
    void End() { op.store(static_cast<int>(Op::None)); }
};

// The tally of one run, shared by every host thread.
struct Tally {
    std::array<std::atomic<uint64_t>, static_cast<size_t>(Op::Count)> ops{};
    std::array<std::atomic<uint64_t>, static_cast<size_t>(Op::Count)> opUs{};
    std::array<std::atomic<uint64_t>, static_cast<size_t>(Op::Count)> opMaxUs{};
    std::atomic<uint64_t> opensPlaying{0};
    std::atomic<uint64_t> pictures{0};
    std::atomic<uint64_t> audioBlocks{0};
    std::atomic<uint64_t> endsOfStream{0};
    std::atomic<uint64_t> logChars{0};
    std::atomic<int64_t> maxCloseUs{0};

    std::mutex faultsLock;
    std::vector<std::string> faults;
    std::mutex closeTimesLock;
    std::vector<double> openCloseTimesMs;

    void Count(Op op, Clock::time_point start) {
        const size_t i = static_cast<size_t>(op);
        const auto us = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
        ops[i].fetch_add(1, std::memory_order_relaxed);
        opUs[i].fetch_add(us, std::memory_order_relaxed);
        uint64_t seen = opMaxUs[i].load();
        while (us > seen && !opMaxUs[i].compare_exchange_weak(seen, us)) {
        }
    }
    // One line per kind of call: how many, mean and longest time.
    void PrintTimes() const {
        for (size_t i = 1; i < ops.size(); ++i) {
            const uint64_t n = ops[i].load();
            if (n == 0) {
                continue;
            }
            std::printf("storm:   %-13s %8llu calls, mean %8.2f ms, longest %8.2f ms\n",
                        OpName(static_cast<Op>(i)), static_cast<unsigned long long>(n),
                        static_cast<double>(opUs[i].load()) / 1000.0 / static_cast<double>(n),
                        static_cast<double>(opMaxUs[i].load()) / 1000.0);
        }
    }
    uint64_t Total() const {
        uint64_t total = 0;
        for (size_t i = 1; i < ops.size(); ++i) {
            if (static_cast<Op>(i) != Op::Play) {
                total += ops[i].load();
            }
        }
        return total;
    }
    // wasOpen: the instance was open, so Close had threads to stop.
    void NoteClose(double ms, bool wasOpen) {
        const auto us = static_cast<int64_t>(ms * 1000.0);
        int64_t seen = maxCloseUs.load();
        while (us > seen && !maxCloseUs.compare_exchange_weak(seen, us)) {
        }
        std::lock_guard<std::mutex> lock(closeTimesLock);
        if (wasOpen) {
            openCloseTimesMs.push_back(ms);
        }
    }
    // The time within which the given share of the Closes of open instances
    // came back.
    double ClosePercentileMs(double share) {
        std::lock_guard<std::mutex> lock(closeTimesLock);
        if (openCloseTimesMs.empty()) {
            return 0.0;
        }
        std::vector<double> sorted = openCloseTimesMs;
        std::sort(sorted.begin(), sorted.end());
        const auto rank =
            static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
        return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
    }
    void Fault(std::string text) {
        std::lock_guard<std::mutex> lock(faultsLock);
        if (faults.size() < 20) {
            faults.push_back(std::move(text));
        }
    }
};

// The host side of the notifications: counts them and checks every picture
// record, reading the whole picture so that a sanitizer sees any bad byte.
class StormSink : public IMediaFileSink {
public:
    StormSink(Tally& tally, std::string who) : tally_(tally), who_(std::move(who)) {}

    int32_t Notify(IMediaFile*, uint32_t code, uintptr_t param1, uintptr_t, uintptr_t param3,
                   uintptr_t) override {
        if (code == EventVideoFrame) {
            CheckPicture(reinterpret_cast<const VideoFrameInfo*>(param1));
            tally_.pictures.fetch_add(1, std::memory_order_relaxed);
        } else if (code == EventEndOfStream) {
            tally_.endsOfStream.fetch_add(1, std::memory_order_relaxed);
        } else if (code == EventLog) {
            // The text is read whole, as a host that writes it out would.
            const auto* text = reinterpret_cast<const wchar_t*>(param3);
            if (text == nullptr) {
                tally_.Fault(who_ + ": EventLog without a text");
                return 0;
            }
            tally_.logChars.fetch_add(std::wcslen(text), std::memory_order_relaxed);
        }
        return 0;
    }

private:
    void CheckPicture(const VideoFrameInfo* info) {
        if (info == nullptr || info->data == nullptr) {
            tally_.Fault(who_ + ": EventVideoFrame without a picture");
            return;
        }
        const uint64_t expected = static_cast<uint64_t>(info->width) * info->height * 3 / 2;
        if (info->width <= 0 || info->height <= 0 || info->size != expected ||
            info->format != FrameFormatI420) {
            tally_.Fault(who_ + ": picture record " + std::to_string(info->width) + "x" +
                         std::to_string(info->height) + " size " + std::to_string(info->size));
            return;
        }
        uint32_t sum = 0;
        for (uint32_t i = 0; i < info->size; ++i) {
            sum += info->data[i];
        }
        checksum_.fetch_add(sum, std::memory_order_relaxed);
    }

    Tally& tally_;
    std::string who_;
    std::atomic<uint32_t> checksum_{0};
};

struct StormClip {
    std::string path;
    int64_t durationMs;  // about; seeks go a little beyond both ends
};

// One instance and its two host threads: the control thread (Run) and the
// audio thread it starts and stops around every re-creation.
class StormHost {
public:
    StormHost(int index, uint32_t seed, const std::vector<StormClip>& clips, Tally& tally)
        : index_(index),
          seed_(seed),
          clips_(clips),
          tally_(tally),
          rng_(seed * 2654435761u + static_cast<uint32_t>(index)),
          sink_(tally, "instance " + std::to_string(index)) {}

    ~StormHost() {
        StopAudio();
        DestroyInstance(file_);
    }

    void Run(Clock::time_point deadline) {
        start_ = Clock::now();
        Create();
        while (Clock::now() < deadline) {
            Step();
        }
        StopAudio();
        Do(Op::Destroy, [&] {
            DestroyInstance(file_);
            file_ = nullptr;
        });
    }

    Activity& Control() { return control_; }
    Activity& Audio() { return audio_; }
    std::string Describe() const {
        return "instance " + std::to_string(index_) + " on " + clips_[clip_].path;
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    template <typename F>
    void Do(Op op, F&& call) {
        const Clock::time_point start = Clock::now();
        control_.Begin(op);
        call();
        control_.End();
        tally_.Count(op, start);
    }

    void Create() {
        clip_ = static_cast<size_t>(Pick(static_cast<int>(clips_.size())));
        const std::wstring path = Widen(clips_[clip_].path);
        const int how = Pick(6);
        Do(Op::Create, [&] {
            if (how == 0) {
                file_ = CreateInstance(path.c_str(), nullptr);
            } else if (how < 3) {
                CreateParams params{sizeof(CreateParams), path.c_str(), &sink_};
                file_ = CreateInstanceEx(&params);
            } else {
                file_ = CreateInstance(path.c_str(), &sink_);
            }
        });
        if (file_ == nullptr) {
            tally_.Fault(Describe() + ": no instance was created");
            return;
        }
        StartAudio();
    }

    void Recreate() {
        StopAudio();
        Do(Op::Destroy, [&] {
            DestroyInstance(file_);
            file_ = nullptr;
        });
        Create();
    }

    int64_t SeekTargetMs() {
        const int64_t span = clips_[clip_].durationMs + 2000;
        return std::uniform_int_distribution<int64_t>(-500, span)(rng_);
    }

    void Step() {
        if (file_ == nullptr) {
            Create();
            return;
        }
        IMediaFile* f = file_;
        const int roll = Pick(100);
        if (roll < 14) {
            Do(Op::Open, [&] {
                if (f->Open() == 1) {
                    tally_.opensPlaying.fetch_add(1, std::memory_order_relaxed);
                }
            });
        } else if (roll < 24) {
            const bool wasOpen = f->IsOpen() == 1;
            const Clock::time_point start = Clock::now();
            Do(Op::Close, [&] { f->Close(); });
            const double ms = MsSince(start);
            tally_.NoteClose(ms, wasOpen);
            if (ms > kCloseLimitMs) {
                tally_.Fault(Describe() + ": Close took " + std::to_string(ms) + " ms, " +
                             std::to_string(MsSince(start_) / 1000.0) + " s into the run (seed " +
                             std::to_string(seed_) + ")");
            }
        } else if (roll < 30) {
            Do(Op::Pause, [&] { f->Pause(); });
        } else if (roll < 37) {
            Do(Op::Resume, [&] { f->Resume(); });
        } else if (roll < 39) {
            Do(Op::IsPaused, [&] { f->IsPaused(); });
        } else if (roll < 41) {
            Do(Op::IsOpen, [&] { f->IsOpen(); });
        } else if (roll < 43) {
            Do(Op::IsAudioOnly, [&] { f->IsAudioOnly(); });
        } else if (roll < 48) {
            const int64_t s = SeekTargetMs() / 1000;
            Do(Op::SetPos, [&] { f->SetPos(s); });
        } else if (roll < 53) {
            const int64_t ms = SeekTargetMs();
            Do(Op::SetPosEx, [&] { f->SetPosEx(ms); });
        } else if (roll < 55) {
            const auto ms = static_cast<uint64_t>(std::max<int64_t>(0, SeekTargetMs()));
            Do(Op::CommandSeek, [&] {
                f->Command(102, static_cast<uint32_t>(ms), static_cast<uint32_t>(ms >> 32), 0, 0);
            });
        } else if (roll < 59) {
            int64_t position = 0, duration = 0;
            Do(Op::GetPos, [&] { f->GetPos(&position, &duration); });
        } else if (roll < 63) {
            int64_t position = 0, duration = 0;
            Do(Op::GetPosEx, [&] { f->GetPosEx(&position, &duration); });
        } else if (roll < 65) {
            int64_t position = 0, duration = 0;
            Do(Op::CommandPos, [&] {
                f->Command(101, reinterpret_cast<uintptr_t>(&position), 0,
                           reinterpret_cast<uintptr_t>(&duration), 0);
            });
        } else if (roll < 69) {
            MediaInfo info{};
            uint32_t audioOnly = 0;
            Do(Op::GetMediaInfo,
               [&] { f->GetMediaInfo(0, Pick(2) == 0 ? nullptr : &audioOnly, &info); });
        } else if (roll < 73) {
            Do(Op::FlushAudio, [&] { f->FlushAudio(); });
        } else if (roll < 74) {
            Do(Op::CommandFlush, [&] { f->Command(100, 0, 0, 0, 0); });
        } else if (roll < 77) {
            Recreate();
        } else {
            // Let it play: mostly a few ticks, now and then long enough for
            // a short clip to reach its end.
            const int ms = Pick(10) == 0 ? 200 + Pick(600) : Pick(80);
            Do(Op::Play, [&] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        }
    }

    void StartAudio() {
        pulling_.store(true);
        audioThread_ = std::thread([this, f = file_, seed = rng_()] { PullAudio(f, seed); });
    }

    void StopAudio() {
        pulling_.store(false);
        if (audioThread_.joinable()) {
            audioThread_.join();
        }
    }

    // The host's audio thread: mostly a block every 20 ms, sometimes a burst
    // as fast as it can, sometimes a silence; now and then a buffer too small
    // for a block.
    void PullAudio(IMediaFile* f, uint32_t seed) {
        std::minstd_rand rng(seed);
        std::vector<uint8_t> buffer(kAudioCapacity);
        int burst = 0;
        while (pulling_.load()) {
            const int roll = static_cast<int>(rng() % 100);
            if (burst > 0) {
                --burst;
            } else if (roll < 3) {
                burst = 20 + static_cast<int>(rng() % 200);
            } else if (roll < 5) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 200));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // size is an output only: whatever it holds on entry (garbage
            // now and then) is never read, and the buffer always holds the
            // largest block.
            const uint32_t onEntry = roll == 99 ? static_cast<uint32_t>(rng()) : 0;
            uint32_t size = onEntry, rate = 0, channels = 0;
            const Clock::time_point start = Clock::now();
            audio_.Begin(Op::GetAudioData);
            const uint32_t got = f->GetAudioData(buffer.data(), &size, &rate, &channels, 0, 0);
            audio_.End();
            tally_.Count(Op::GetAudioData, start);
            if (got == 0) {
                continue;
            }
            tally_.audioBlocks.fetch_add(1, std::memory_order_relaxed);
            const bool rateOk =
                rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
            if (got > kAudioCapacity || size != got || !rateOk ||
                (channels != 1 && channels != 2) || got != rate / 50 * channels * 2) {
                tally_.Fault(Describe() + ": audio block of " + std::to_string(got) + " bytes, " +
                             std::to_string(rate) + " Hz, " + std::to_string(channels) +
                             " channels, size on entry " + std::to_string(onEntry));
            }
        }
    }

    const int index_;
    const uint32_t seed_;
    const std::vector<StormClip>& clips_;
    Tally& tally_;
    std::mt19937 rng_;
    StormSink sink_;
    IMediaFile* file_ = nullptr;
    size_t clip_ = 0;
    Clock::time_point start_;
    std::thread audioThread_;
    std::atomic<bool> pulling_{false};
    Activity control_;
    Activity audio_;
};

// Copies a clip into the storm's folder under a new name.
std::string CopyClip(const std::string& folder, const std::string& clip, const std::string& name) {
    const std::string to = folder + "/" + name;
    std::filesystem::copy_file(MediaPath(clip), to);
    return to;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<StormClip> StormClips() {
    const std::string folder = ScratchDir("storm");
    // Subtitle files beside two of the clips: SRT next to a video, ASS next
    // to an audio file with a cover picture.
    const std::string video = CopyClip(folder, "h264_aac.mp4", "beside_srt.mp4");
    WriteText(folder + "/beside_srt.srt",
              "1\n00:00:00,100 --> 00:00:01,000\nOne\n\n"
              "2\n00:00:01,000 --> 00:00:02,000\nTwo\nlines\n\n"
              "3\n00:00:02,000 --> 00:00:03,500\nThree\n");
    const std::string audio = CopyClip(folder, "cover.mp3", "beside_ass.mp3");
    WriteText(folder + "/beside_ass.ass",
              "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:00.10,0:00:01.00,Default,,0,0,0,,{\\b1}Hello\n"
              "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,World\\Nagain\n");
    // Hostile subtitle files beside three more copies: one line of words as
    // long as a few megabytes, a file without a line break, and nothing but
    // line feeds. Sized so that reading one takes longer than a Close may,
    // and small enough that eight instances opening them again and again
    // leave the machine to the rest of the storm.
    constexpr size_t kMiB = 1024 * 1024;
    const std::string longLine = CopyClip(folder, "h264_aac.mp4", "beside_long_line.mp4");
    std::string words = "1\n00:00:00,100 --> 00:00:02,900\n";
    while (words.size() < 4 * kMiB) {
        words += "word ";
    }
    WriteText(folder + "/beside_long_line.srt", words + "\n\n");
    const std::string noBreak = CopyClip(folder, "mpeg2_mp2.ts", "beside_no_break.ts");
    WriteText(folder + "/beside_no_break.srt", std::string(8 * kMiB, 'x'));
    const std::string lineFeeds = CopyClip(folder, "h264_only.mp4", "beside_line_feeds.mp4");
    WriteText(folder + "/beside_line_feeds.srt", std::string(4 * kMiB, '\n'));
    return {
        {MediaPath("h264_aac.mp4"), 3000},    // video and audio
        {MediaPath("mpeg2_mp2.ts"), 6000},    // transport stream: seeks by bytes
        {MediaPath("start_12s.mkv"), 3000},   // container start time
        {MediaPath("srt.mkv"), 2000},         // embedded subtitles
        {MediaPath("cover.mp3"), 2000},       // audio-only with a cover picture
        {MediaPath("h264_only.mp4"), 2000},   // video-only
        {MediaPath("size_change.ts"), 2000},  // picture size changes midway
        {video, 3000},                        // a subtitle file beside
        {audio, 2000},                        // audio-only, a subtitle file beside
        {longLine, 3000},                     // hostile subtitle files beside
        {noBreak, 6000},
        {lineFeeds, 2000},
        {MediaPath("random.mkv"), 1000},  // refused by Open
    };
}

TEST(Storm, EightInstancesSurviveRandomCallsWithAudioPulledAlongside) {
    const uint32_t seed = StormSeed();
    const int seconds = std::max(1, EnvInt("VEMORA_STORM_SECONDS", kDefaultSeconds));
    std::printf("storm: seed %u (VEMORA_STORM_SEED), %d instances, %d s\n", seed, kInstances,
                seconds);
    std::fflush(stdout);
    SCOPED_TRACE("storm seed " + std::to_string(seed));

    const std::vector<StormClip> clips = StormClips();
    const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();
    Tally tally;
    std::vector<std::unique_ptr<StormHost>> hosts;
    for (int i = 0; i < kInstances; ++i) {
        hosts.push_back(std::make_unique<StormHost>(i, seed, clips, tally));
    }

    // The watchdog: an operation that does not come back fails the run with
    // the seed and the operation, instead of hanging it.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t now = NowMs();
            for (const auto& host : hosts) {
                for (Activity* a : {&host->Control(), &host->Audio()}) {
                    const int op = a->op.load();
                    const int64_t since = a->sinceMs.load();
                    if (op != static_cast<int>(Op::None) && now - since > kStallMs) {
                        std::fprintf(stderr,
                                     "storm: stalled: %s has been in %s for %lld ms "
                                     "(seed %u, %s thread)\n",
                                     host->Describe().c_str(), OpName(static_cast<Op>(op)),
                                     static_cast<long long>(now - since), seed,
                                     a == &host->Control() ? "control" : "audio");
                        std::fflush(stderr);
                        std::abort();
                    }
                }
            }
        }
    });

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (auto& host : hosts) {
        threads.emplace_back([&host, deadline] { host->Run(deadline); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    done.store(true);
    watchdog.join();
    hosts.clear();

    const uint32_t forced = platform::PlatformThread::ForcedTerminations() - forcedBefore;
    const double maxCloseMs = static_cast<double>(tally.maxCloseUs.load()) / 1000.0;
    std::printf(
        "storm: %llu operations in %.1f s (%llu Open, %llu Open playing, %llu Close, %llu "
        "seeks, %llu create/destroy, %llu audio pulls); %llu pictures, %llu audio blocks, %llu "
        "ends of stream; longest Close %.1f ms; forced thread ends %u\n",
        static_cast<unsigned long long>(tally.Total()), MsSince(start) / 1000.0,
        static_cast<unsigned long long>(tally.ops[static_cast<size_t>(Op::Open)].load()),
        static_cast<unsigned long long>(tally.opensPlaying.load()),
        static_cast<unsigned long long>(tally.ops[static_cast<size_t>(Op::Close)].load()),
        static_cast<unsigned long long>(tally.ops[static_cast<size_t>(Op::SetPos)].load() +
                                        tally.ops[static_cast<size_t>(Op::SetPosEx)].load() +
                                        tally.ops[static_cast<size_t>(Op::CommandSeek)].load()),
        static_cast<unsigned long long>(tally.ops[static_cast<size_t>(Op::Create)].load()),
        static_cast<unsigned long long>(tally.ops[static_cast<size_t>(Op::GetAudioData)].load()),
        static_cast<unsigned long long>(tally.pictures.load()),
        static_cast<unsigned long long>(tally.audioBlocks.load()),
        static_cast<unsigned long long>(tally.endsOfStream.load()), maxCloseMs, forced);

    const double closeP50Ms = tally.ClosePercentileMs(0.50);
    const double closeP99Ms = tally.ClosePercentileMs(0.99);
    std::printf(
        "storm: Close of an open instance p50 %.1f ms, p99 %.1f ms over %zu; longest Close of "
        "all %.1f ms\n",
        closeP50Ms, closeP99Ms, tally.openCloseTimesMs.size(), maxCloseMs);
    tally.PrintTimes();
    std::fflush(stdout);

    for (const std::string& fault : tally.faults) {
        ADD_FAILURE() << fault;
    }
    EXPECT_EQ(forced, 0u) << "threads ended by force (seed " << seed << ")";
    EXPECT_LE(maxCloseMs, kCloseLimitMs) << "seed " << seed;
    EXPECT_LE(closeP99Ms, kCloseP99LimitMs) << "seed " << seed;
    // The storm did reach playback, or it proved nothing.
    EXPECT_GT(tally.opensPlaying.load(), 0u);
    EXPECT_GT(tally.pictures.load(), 0u);
    EXPECT_GT(tally.audioBlocks.load(), 0u);
}

}  // namespace
}  // namespace vemora::test
