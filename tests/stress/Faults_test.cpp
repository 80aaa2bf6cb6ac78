// Faults from outside: a media file cut short or removed while it plays, a
// subtitle file that cannot be read (from the start, or only once it has been
// found), and a stream whose picture size changes midway. Real clips, real
// threads, the public API wherever the fault can be arranged through it.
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
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CloseLimit.h"
#include "platform/Threads.h"
#include "present/SubtitleOverlay.h"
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
