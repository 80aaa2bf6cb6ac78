// Faults from outside: a media file cut short or removed while it plays, a
// subtitle file that cannot be read (from the start, or only once it has been
// found), hostile subtitle files beside the media, a host that never returns
// from Notify, and a stream whose picture size changes midway. Real clips,
// real threads, the public API wherever the fault can be arranged through it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CloseLimit.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/Threads.h"
#include "present/SubtitleOverlay.h"
#include "present/SubtitleRender.h"
#include "subtitle/Discovery.h"
#include "subtitle/Subtitle.h"
#include "subtitle/SubtitleInterface.h"
#include "support/Paths.h"
#include "support/PlaybackSession.h"
#include "support/ReferenceDecoder.h"

namespace vemora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Generous: a loaded two-core machine under a sanitizer.
constexpr auto kTimeout = 60s;

// The message the subtitle worker logs for every item it renders.
const std::wstring kRenderedLog = L"Subtilte  run ::";

// The clip path as PlaybackSession names clips: relative to the media folder.
std::string AsClipName(const std::string& path) {
    return fs::relative(path, MediaPath("")).string();
}

std::string CopyToScratch(const std::string& scratch, const std::string& clip,
                          const std::string& name) {
    const std::string to = scratch + "/" + name;
    fs::copy_file(MediaPath(clip), to);
    return to;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

const char kSrt[] =
    "1\n00:00:00,100 --> 00:00:01,500\nFirst\n\n"
    "2\n00:00:01,500 --> 00:00:02,900\nSecond\n";

bool Readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    char byte = 0;
    const bool ok = ::read(fd, &byte, 1) >= 0;
    ::close(fd);
    return ok;
}

// Root reads a file of mode 000 all the same. While this lives, the calling
// thread, and every thread it starts meanwhile, reads files as an ordinary
// user would: the two capabilities that bypass file permissions leave its
// effective set. Threads started before or after are not touched.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (::geteuid() != 0) {
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (dropped_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

bool LoggedPrefix(const RecordingSink& sink, const std::wstring& prefix) {
    for (const std::wstring& text : sink.LogTexts()) {
        if (text.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

double TimedCloseMs(PlaybackSession& session) {
    const Clock::time_point start = Clock::now();
    session.Close();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- The media file changes under the playing instance ---

enum class Change { TruncateToHalf, TruncateToZero, Remove };

struct ChangeCase {
    const char* name;
    const char* clip;
    Change change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class MediaFileChangesWhilePlaying : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(MediaFileChangesWhilePlaying, PlaybackReachesAnEndAndClosesPromptly) {
    const ChangeCase& c = GetParam();
    const std::string scratch = ScratchDir(std::string("faults_media_") + c.name);
    const std::string ext = fs::path(c.clip).extension().string();
    const std::string path = CopyToScratch(scratch, c.clip, "playing" + ext);
    const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();

    PlaybackSession session(AsClipName(path));
    session.StartAudio();
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.WaitForPictures(2, kTimeout));

    switch (c.change) {
        case Change::TruncateToHalf:
            fs::resize_file(path, fs::file_size(path) / 2);
            break;
        case Change::TruncateToZero:
            fs::resize_file(path, 0);
            break;
        case Change::Remove:
            fs::remove(path);
            break;
    }
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout))
        << "the end of the input was never reported";

    // A seek into what is left, then Close: neither may hang or crash.
    session.File()->SetPosEx(500);
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(TimedCloseMs(session), kCloseLimitMs);
    session.StopAudio();
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MediaFileChangesWhilePlaying,
    ::testing::Values(ChangeCase{"mp4_truncated_to_half", "h264_aac.mp4", Change::TruncateToHalf},
                      ChangeCase{"mp4_truncated_to_zero", "h264_aac.mp4", Change::TruncateToZero},
                      ChangeCase{"mp4_removed", "h264_aac.mp4", Change::Remove},
                      ChangeCase{"ts_truncated_to_half", "mpeg2_mp2.ts", Change::TruncateToHalf},
                      ChangeCase{"ts_truncated_to_zero", "mpeg2_mp2.ts", Change::TruncateToZero},
                      ChangeCase{"ts_removed", "mpeg2_mp2.ts", Change::Remove}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// --- A subtitle file that is found but cannot be read ---

// The instance's side of the worker: counts what arrives and releases it.
class CountingReceiver : public SubtitleInterface {
public:
    void OnSubtitle(SubtitleOverlay* item) override {
        SubtitleOverlayPtr owned(item);
        received_.fetch_add(1);
    }
    bool CanAcceptSubtitle() override { return true; }
    int Received() const { return received_.load(); }

private:
    std::atomic<int> received_{0};
};

enum class Spoil { Remove, ModeZero, ReplaceByFolder };

struct SpoilCase {
    const char* name;
    Spoil spoil;
};

void PrintTo(const SpoilCase& c, std::ostream* os) {
    *os << c.name;
}

class SubtitleFileSpoiledAfterDiscovery : public ::testing::TestWithParam<SpoilCase> {};

// The file is found as Open finds it, then spoiled before the worker reads
// it: the worker loads nothing, ends on its own and stops at once.
TEST_P(SubtitleFileSpoiledAfterDiscovery, WorkerLoadsNothingAndEnds) {
    const SpoilCase& c = GetParam();
    const std::string scratch = ScratchDir(std::string("faults_spoiled_") + c.name);
    const std::string media = CopyToScratch(scratch, "h264_aac.mp4", "film.mp4");
    const std::string subtitle = scratch + "/film.srt";
    WriteText(subtitle, kSrt);

    CountingReceiver receiver;
    std::unique_ptr<Subtitle> worker = FindExternalSubtitle(Widen(media), &receiver);
    ASSERT_NE(worker, nullptr) << "the subtitle file was not found";

    WithoutPermissionOverride ordinaryUser;
    switch (c.spoil) {
        case Spoil::Remove:
            fs::remove(subtitle);
            break;
        case Spoil::ModeZero:
            ::chmod(subtitle.c_str(), 0);
            if (Readable(subtitle)) {
                GTEST_SKIP() << "a file of mode 000 stays readable here (root with its "
                                "capabilities kept)";
            }
            break;
        case Spoil::ReplaceByFolder:
            fs::remove(subtitle);
            fs::create_directory(subtitle);
            break;
    }
    worker->Configure(320, 18, 0.0);
    worker->Start();
    const Clock::time_point deadline = Clock::now() + kTimeout;
    while (!worker->HasFinished() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(worker->HasFinished()) << "the worker kept running on a file it could not read";
    const Clock::time_point stopStart = Clock::now();
    worker->Stop();
    const double stopMs =
        std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count();
    EXPECT_LE(stopMs, kCloseLimitMs);
    EXPECT_EQ(receiver.Received(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SubtitleFileSpoiledAfterDiscovery,
                         ::testing::Values(SpoilCase{"removed", Spoil::Remove},
                                           SpoilCase{"mode_000", Spoil::ModeZero},
                                           SpoilCase{"replaced_by_folder", Spoil::ReplaceByFolder}),
                         [](const ::testing::TestParamInfo<SpoilCase>& info) {
                             return std::string(info.param.name);
                         });

// Through the public API: a subtitle file of mode 000 beside the media file is
// found, cannot be read, and playback goes on without subtitles to its end.
TEST(Faults, UnreadableSubtitleFileBesideMediaPlaysWithoutSubtitles) {
    const std::string scratch = ScratchDir("faults_unreadable_subtitle");
    const std::string media = CopyToScratch(scratch, "h264_aac.mp4", "film.mp4");
    const std::string subtitle = scratch + "/film.srt";
    WriteText(subtitle, kSrt);
    ::chmod(subtitle.c_str(), 0);

    PlaybackSession session(AsClipName(media));
    {
        // The instance's threads start inside Open and keep what they began with.
        WithoutPermissionOverride ordinaryUser;
        if (Readable(subtitle)) {
            GTEST_SKIP() << "a file of mode 000 stays readable here (root with its capabilities "
                            "kept)";
        }
        ASSERT_EQ(session.Open(), 1);
    }
    session.StartAudio();
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    EXPECT_GT(session.Sink().Count(EventVideoFrame), 0u);
    EXPECT_FALSE(LoggedPrefix(session.Sink(), kRenderedLog)) << "a subtitle was rendered";
    EXPECT_LE(TimedCloseMs(session), kCloseLimitMs);
}

// Through the public API: the subtitle file goes away while the file plays
// (whether before or after the worker read it is up to the threads). Playback
// reaches its end either way, and a second Open finds no subtitle file.
TEST(Faults, SubtitleFileRemovedWhilePlayingLeavesPlaybackAlone) {
    const std::string scratch = ScratchDir("faults_removed_subtitle");
    const std::string media = CopyToScratch(scratch, "h264_aac.mp4", "film.mp4");
    const std::string subtitle = scratch + "/film.srt";
    WriteText(subtitle, kSrt);

    PlaybackSession session(AsClipName(media));
    session.StartAudio();
    ASSERT_EQ(session.Open(), 1);
    fs::remove(subtitle);
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    EXPECT_LE(TimedCloseMs(session), kCloseLimitMs);

    session.Sink().Clear();
    ASSERT_EQ(session.Open(), 1);
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    EXPECT_FALSE(LoggedPrefix(session.Sink(), kRenderedLog));
    EXPECT_LE(TimedCloseMs(session), kCloseLimitMs);
}

// --- Hostile subtitle files beside the media file ---
//
// Files made to cost as much as possible: a line as long as the file, an
// entry that never ends, nothing but line breaks, one line of ten megabytes
// of words. Whatever the file holds, loading it takes memory bounded by the
// reader's bounds (64 KiB a line, 64 KiB of text an entry), a stop is seen
// at once, and what is drawn is cut to 1,024 characters.
//
// The files are made here, not kept in the repository. The cases that were
// found with a gigabyte (a line without a break) and 700 MB (line feeds) are
// scaled down so that every run, under the sanitizers too, takes seconds:
// 16 MiB still is 256 times the line bound and twice the memory the test
// allows, so a reader that held the line whole would fail it, while one that
// keeps only the bound stays far below; the same goes for the entries that
// never end, whose text a parser would otherwise gather whole. Line feeds
// cost per line, not per byte: 8 MiB of them already take far longer to read
// than a Close may.

constexpr uint64_t kMiB = 1024 * 1024;
// What loading one hostile file may add to the peak memory; and what drawing
// may add on top, for a file that gives items: the worker thread's own font
// map and caches, made on its first drawing, and one item's bitmaps.
constexpr uint64_t kHostileMemoryGrowth = 8 * kMiB;
constexpr uint64_t kDrawingMemoryGrowth = 8 * kMiB;
// Close with a hostile file beside, and the worker's Stop: the goal for a
// Close. ThreadSanitizer slows the decoders' own threads that Close ends by
// several times, and a machine loaded by a parallel test run more, so its
// runs allow a second: still far below the seconds a worker that does not
// see the stop takes with these files.
constexpr double kHostileCloseLimitMs = kUnderThreadSanitizer ? 1000.0 : 100.0;

// Peak resident memory of the process, in bytes, from /proc/self/status.
uint64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

uint64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

#ifdef VEMORA_STRESS_UNDER_ASAN
// Live heap bytes, as AddressSanitizer's allocator counts them.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The growth of the peak memory from the moment it is made: of the resident
// memory, whose peak the kernel is asked to reset to the current size first
// (where it does not, the peak of the whole process counts, which only makes
// the test stricter). Under AddressSanitizer the resident memory also holds
// what the program has freed, kept back to catch late uses (a quarantine of
// up to 256 MiB), so there the peak of the live heap is taken instead,
// sampled every millisecond.
class PeakMemory {
public:
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        base_ = ResidentBytes();
#ifdef VEMORA_STRESS_UNDER_ASAN
        liveBase_ = __sanitizer_get_current_allocated_bytes();
        livePeak_.store(liveBase_);
        sampler_ = std::thread([this] {
            while (!done_.load()) {
                const uint64_t live = __sanitizer_get_current_allocated_bytes();
                if (live > livePeak_.load()) {
                    livePeak_.store(live);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
#endif
    }
    ~PeakMemory() {
        done_.store(true);
        if (sampler_.joinable()) {
            sampler_.join();
        }
    }
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;

    uint64_t Growth() const {
#ifdef VEMORA_STRESS_UNDER_ASAN
        return livePeak_.load() - liveBase_;
#else
        const uint64_t peak = PeakResidentBytes();
        return peak > base_ ? peak - base_ : 0;
#endif
    }
    uint64_t Peak() const {
        return PeakResidentBytes();
    }

private:
    uint64_t base_ = 0;
    uint64_t liveBase_ = 0;
    std::atomic<uint64_t> livePeak_{0};
    std::atomic<bool> done_{false};
    std::thread sampler_;
};

enum class Hostile {
    LongLineOfWords,     // one entry whose text is one line of words
    NoLineBreak,         // one line as long as the file
    Utf16NoLineBreak,    // the same in UTF-16
    OnlyLineFeeds,       // nothing but empty lines
    SrtEntryWithoutEnd,  // an entry whose text lines never end
    SmiEntryWithoutEnd,  // the same in SMI: no further SYNC
};

struct HostileCase {
    const char* name;
    const char* extension;
    Hostile kind;
    uint64_t bytes;  // about
    int items;       // items the worker renders and hands over
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes count bytes of the repeated pattern.
void WriteRepeated(std::ofstream& out, const std::string& pattern, uint64_t count) {
    std::string chunk;
    while (chunk.size() < kMiB) {
        chunk += pattern;
    }
    while (count > 0) {
        const uint64_t n = std::min<uint64_t>(count, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        count -= n;
    }
}

// A line of about a kilobyte of words.
std::string LineOfWords() {
    std::string line;
    for (int i = 0; i < 64; ++i) {
        line += "a line of words ";
    }
    return line + "\n";
}

void WriteHostile(const std::string& path, const HostileCase& c) {
    std::ofstream out(path, std::ios::binary);
    switch (c.kind) {
        case Hostile::LongLineOfWords:
            out << "1\n00:00:00,100 --> 00:00:02,900\n";
            WriteRepeated(out, "word ", c.bytes);
            out << "\n\n";
            break;
        case Hostile::NoLineBreak:
            WriteRepeated(out, "x", c.bytes);
            break;
        case Hostile::Utf16NoLineBreak:
            out << "\xFF\xFE";
            WriteRepeated(out, std::string("x\0", 2), c.bytes);
            break;
        case Hostile::OnlyLineFeeds:
            WriteRepeated(out, "\n", c.bytes);
            break;
        case Hostile::SrtEntryWithoutEnd:
            out << "1\n00:00:00,100 --> 00:00:02,900\n";
            WriteRepeated(out, LineOfWords(), c.bytes);
            break;
        case Hostile::SmiEntryWithoutEnd:
            out << "<SAMI>\n<BODY>\n<SYNC Start=100><P Class=KRCC>\n";
            WriteRepeated(out, LineOfWords(), c.bytes);
            break;
    }
}

const HostileCase kHostileCases[] = {
    // The original: ten megabytes of words in one line of one entry.
    {"long_line_of_words", ".srt", Hostile::LongLineOfWords, 10 * kMiB, 1},
    {"no_line_break", ".srt", Hostile::NoLineBreak, 16 * kMiB, 0},
    {"utf16_no_line_break", ".srt", Hostile::Utf16NoLineBreak, 16 * kMiB, 0},
    {"only_line_feeds", ".srt", Hostile::OnlyLineFeeds, 8 * kMiB, 0},
    // The text is cut at the entry bound; the entry is complete at the end of
    // the file and is shown, cut again to what one subtitle draws.
    {"srt_entry_without_end", ".srt", Hostile::SrtEntryWithoutEnd, 16 * kMiB, 1},
    // The caption after the last SYNC lasts 5 s: it is shown, cut at the
    // entry bound and again to what one subtitle draws.
    {"smi_entry_without_end", ".smi", Hostile::SmiEntryWithoutEnd, 16 * kMiB, 1},
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class HostileSubtitleFile : public ::testing::TestWithParam<HostileCase> {};

// The worker alone loads the whole file: in bounded memory, to its end, and
// hands over what there is to show; then it stops at once.
TEST_P(HostileSubtitleFile, LoadsInBoundedMemoryAndStopsAtOnce) {
    const HostileCase& c = GetParam();
    const std::string scratch = ScratchDir(std::string("faults_hostile_") + c.name);
    const std::string subtitle = scratch + "/film" + c.extension;
    WriteHostile(subtitle, c);
    const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();

    CountingReceiver receiver;
    Subtitle worker(Widen(subtitle));
    worker.SetSink(&receiver);
    worker.Configure(320, 18, 0.0);
    // The font system starts once per process, on the first drawing, and
    // keeps its caches: not what is measured. One drawing of as much text as
    // an item may hold warms them.
    std::wstring warm;
    while (warm.size() < kMaxSubtitleTextChars) {
        warm += L"word ";
    }
    RenderSubtitleText(warm.data(), static_cast<int32_t>(kMaxSubtitleTextChars), 320, 18);
    const PeakMemory memory;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(worker.Start(), 0);
    // Loaded: the worker ends on its own without entries, or hands over its
    // items and waits.
    const auto loaded = [&] {
        return c.items > 0 ? receiver.Received() >= c.items : worker.HasFinished();
    };
    const Clock::time_point deadline = Clock::now() + kTimeout;
    while (!loaded() && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const double loadMs = MsSince(start);
    EXPECT_TRUE(loaded()) << "not loaded in " << loadMs << " ms";
    if (c.items > 0) {
        // Nothing more comes: the worker has every entry out and waits.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(receiver.Received(), c.items);
    const uint64_t growth = memory.Growth();
    std::printf(
        "hostile %s: %.1f MiB file loaded in %.0f ms, peak memory +%.1f MiB (resident %.1f "
        "MiB)\n",
        c.name, static_cast<double>(fs::file_size(subtitle)) / kMiB, loadMs,
        static_cast<double>(growth) / kMiB, static_cast<double>(memory.Peak()) / kMiB);
    EXPECT_LE(growth, kHostileMemoryGrowth + (c.items > 0 ? kDrawingMemoryGrowth : 0));

    const Clock::time_point stopStart = Clock::now();
    worker.Stop();
    EXPECT_LE(MsSince(stopStart), kHostileCloseLimitMs);
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore);
}

// Through the public API, with the file beside the media: Close comes while
// the file is still being read (or rendered from), and ends it at once. The
// media is a transport stream with MPEG-2 video, whose decoders end at once:
// what Close takes is then the workers' stop, not the end of a decoder's
// own threads (which ThreadSanitizer alone makes take tens of milliseconds).
TEST_P(HostileSubtitleFile, BesideTheMediaCloseIsPrompt) {
    const HostileCase& c = GetParam();
    const std::string scratch = ScratchDir(std::string("faults_hostile_beside_") + c.name);
    const std::string media = CopyToScratch(scratch, "mpeg2_mp2.ts", "film.ts");
    WriteHostile(scratch + "/film" + c.extension, c);
    const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();
    const uint32_t runawayBefore = platform::PlatformThread::RunawayThreads();

    PlaybackSession session(AsClipName(media));
    session.StartAudio();
    for (const auto delay : {0ms, 30ms, 150ms, 400ms}) {
        ASSERT_EQ(session.Open(), 1);
        std::this_thread::sleep_for(delay);
        EXPECT_LE(TimedCloseMs(session), kHostileCloseLimitMs)
            << "Close " << delay.count() << " ms after Open";
    }
    session.StopAudio();
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore);
    EXPECT_EQ(platform::PlatformThread::RunawayThreads(), runawayBefore);
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileSubtitleFile, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

// --- A host that never returns from Notify ---

// A host sink that records log texts and, when told to, gets stuck in its
// first EventVideoFrame: busy without ever reaching a cancellation point
// until released, and then reads the picture it was given, as a host copies
// it.
class StuckHost : public IMediaFileSink {
public:
    std::atomic<bool> getStuck{false};
    std::atomic<bool> stuck{false};
    std::atomic<bool> release{false};
    std::atomic<bool> pictureRead{false};
    std::atomic<int> openFailed{0};

    int32_t Notify(IMediaFile*, uint32_t code, uintptr_t param1, uintptr_t, uintptr_t param3,
                   uintptr_t) override {
        if (code == EventLog) {
            std::lock_guard<std::mutex> lock(mutex_);
            logs_.emplace_back(param1, reinterpret_cast<const wchar_t*>(param3));
        } else if (code == EventOpenFailed) {
            openFailed.fetch_add(1);
        } else if (code == EventVideoFrame && getStuck.load() && !stuck.exchange(true)) {
            while (!release.load(std::memory_order_relaxed)) {
            }
            const auto* info = reinterpret_cast<const VideoFrameInfo*>(param1);
            uint32_t sum = 0;
            for (uint32_t i = 0; i < info->size; ++i) {
                sum += info->data[i];
            }
            checksum_.store(sum);
            pictureRead.store(true);
        }
        return 0;
    }

    bool LoggedError(const std::wstring& prefix) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(logs_.begin(), logs_.end(), [&](const auto& log) {
            return log.first == LogError && log.second.rfind(prefix, 0) == 0;
        });
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<uintptr_t, std::wstring>> logs_;
    std::atomic<uint32_t> checksum_{0};
};

bool WaitFor(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!flag.load() && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return flag.load();
}

// The clock thread is stuck in the host's Notify and cannot be ended: Close
// gives up on it after the bounded wait and its forced end, says so, and
// frees nothing that thread may still use; the instance refuses to open
// again and DestroyInstance keeps its memory. Released at last, the host
// reads the picture it was given and the clock thread goes on over memory
// that is still there (AddressSanitizer would see anything freed).
TEST(Faults, HostStuckInNotifyGetsAThreadThatIsNeverFreedUnder) {
    const std::wstring clip = Widen(MediaPath("h264_only.mp4"));
    StuckHost first;
    StuckHost second;
    IMediaFile* a = CreateInstance(clip.c_str(), &first);
    IMediaFile* b = CreateInstance(clip.c_str(), &second);
    // Log messages go through the instance of the lower address: that one
    // hears them, the other one gets stuck.
    IMediaFile* stuckFile = a < b ? b : a;
    StuckHost& stuckHost = a < b ? second : first;
    StuckHost& logHost = a < b ? first : second;
    stuckHost.getStuck.store(true);

    ASSERT_EQ(stuckFile->Open(), 1);
    ASSERT_TRUE(
        WaitFor(stuckHost.stuck, std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout)));
    const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();
    const uint32_t runawayBefore = platform::PlatformThread::RunawayThreads();
    const Clock::time_point closeStart = Clock::now();
    stuckFile->Close();
    const double closeMs = MsSince(closeStart);
    // The clock's bounded wait (5 s) and the forced end's grace (1 s).
    EXPECT_GE(closeMs, 5900.0);
    EXPECT_LE(closeMs, 15000.0);
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore + 1);
    EXPECT_EQ(platform::PlatformThread::RunawayThreads(), runawayBefore + 1);
    EXPECT_TRUE(logHost.LoggedError(L"CVideoModel::Stop:"));

    stuckHost.release.store(true);
    EXPECT_TRUE(WaitFor(stuckHost.pictureRead, 10000ms));
    EXPECT_EQ(stuckFile->Open(), 0);
    EXPECT_EQ(stuckHost.openFailed.load(), 1);
    DestroyInstance(stuckFile);  // kept, not freed
    DestroyInstance(a < b ? a : b);
}

// --- The picture size changes midway ---

// size_change.ts is 320x240 for a second, then 480x272. A picture is never
// written past the presentation buffer: one that does not fit it is dropped
// by the queues, one that fits is sent at its own size. Every 320x240
// picture arrives exactly as decoded and the stream plays to its end.
TEST(Faults, PictureSizeChangeMidwayDeliversOnlyPicturesThatFit) {
    const std::vector<ReferenceFrame> reference =
        DecodeReferenceFrames(MediaPath("size_change.ts"));
    ASSERT_FALSE(reference.empty());
    size_t small = 0;
    for (const ReferenceFrame& frame : reference) {
        small += frame.width == 320 && frame.height == 240 ? 1 : 0;
    }
    ASSERT_GT(small, 0u);
    ASSERT_LT(small, reference.size()) << "the clip no longer changes its size";

    PlaybackSession session("size_change.ts");
    ASSERT_EQ(session.Open(), 1);
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    EXPECT_LE(TimedCloseMs(session), kCloseLimitMs);

    // Decoded pictures: the black picture shown before the first one is not
    // part of the stream.
    const std::vector<RecordedEvent> pictures = DecodedPictureEvents(session.Sink().Events());
    ASSERT_FALSE(pictures.empty());
    std::vector<uint32_t> seen;
    // The larger pictures are delivered only when they fit the presentation
    // buffer as it is: it is made for 320x240 at Open, but a black picture
    // shown before the first decoded one (a slow start) grows it to 640x480,
    // and then the 480x272 pictures fit and are sent at their own size. Either
    // way every picture is whole: exactly a decoded frame, with its geometry.
    size_t smallSeen = 0;
    for (const RecordedEvent& e : pictures) {
        const int index = FindFrame(reference, e.crc);
        ASSERT_GE(index, 0) << "a picture that the stream does not hold";
        const ReferenceFrame& frame = reference[static_cast<size_t>(index)];
        EXPECT_EQ(e.frame.width, frame.width);
        EXPECT_EQ(e.frame.height, frame.height);
        EXPECT_EQ(e.frame.size, static_cast<uint32_t>(frame.width * frame.height * 3 / 2));
        if (std::find(seen.begin(), seen.end(), e.crc) == seen.end()) {
            seen.push_back(e.crc);
            smallSeen += frame.width == 320 ? 1 : 0;
        }
    }
    // Most of the first second arrives (a loaded machine may skip some).
    EXPECT_GE(smallSeen, small / 2);
}

}  // namespace
}  // namespace vemora::test
