// The input side under faults: an input that stalls (a FIFO whose writer
// stops delivering) holds up neither Init for long nor Stop, and a file
// truncated or removed while it plays ends like any other.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "FifoFeeder.h"
#include "TestSession.h"
#include "platform/Threads.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::EventKind;
using test::FifoFeeder;
using test::RecordingListener;
using test::Session;

template <typename Predicate>
bool PollUntil(Predicate done, std::chrono::milliseconds timeout = 20s) {
    auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class StalledInput : public ::testing::TestWithParam<const char*> {};

// Half of a clip comes through a FIFO, a little after Init has begun to wait
// for it; then the writer stalls, keeping the FIFO open. Init opens the file
// on what it has (it waits for data while probing, boundedly); the loop hands
// over pictures, then waits in the read; Stop ends that wait at once, without
// forcing the thread.
TEST_P(StalledInput, StopReturnsPromptly) {
    const std::string clip = GetParam();
    std::string fifo = test::ScratchDir("stalled_input_" + clip) + "/" + clip;
    FifoFeeder feeder(fifo, test::ReadWholeFile(test::MediaPath(clip)));
    ASSERT_TRUE(feeder.IsOpen());
    std::thread late([&feeder] {
        std::this_thread::sleep_for(300ms);
        feeder.Allow(feeder.Size() / 2);
    });

    Session s;
    bool opened = s.OpenPath(fifo);
    late.join();
    ASSERT_TRUE(opened);
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(PollUntil([&] { return feeder.Empty() && s.listener.PictureCount() > 0; }));
    // Let the loop run into the stall.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.listener.Count(EventKind::EndOfInput), 0u);

    uint32_t forced = platform::PlatformThread::ForcedTerminations();
    Clock::time_point before = Clock::now();
    s.demuxer.Stop();
    EXPECT_LT(Clock::now() - before, 1s);
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forced);
    EXPECT_EQ(s.demuxer.LastExitCode(), 0u);
    EXPECT_EQ(s.listener.Count(EventKind::InputClosed), 1u);
}

INSTANTIATE_TEST_SUITE_P(Clips, StalledInput, ::testing::Values("mpeg2_mp2.ts", "start_12s.mkv"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// A FIFO that never delivers: Init gives up after its bounded wait for probe
// data instead of holding the host's Open for ever.
TEST(StalledInputInit, GivesUpOnAnInputThatNeverDelivers) {
    std::string fifo = test::ScratchDir("silent_input") + "/silent.mkv";
    FifoFeeder feeder(fifo, {});
    ASSERT_TRUE(feeder.IsOpen());
    Demuxer demuxer;
    Clock::time_point before = Clock::now();
    EXPECT_EQ(demuxer.Init(test::Widen(fifo)), -1);
    EXPECT_LT(Clock::now() - before, 15s);
}

// A FIFO whose writer ends the input: the part that came plays, then the end
// of the input is reported as for a file.
TEST(FifoInput, PlaysToItsEnd) {
    std::string fifo = test::ScratchDir("fifo_input") + "/ass.mkv";
    FifoFeeder feeder(fifo, test::ReadWholeFile(test::MediaPath("ass.mkv")));
    ASSERT_TRUE(feeder.IsOpen());
    feeder.Allow(feeder.Size());
    feeder.CloseWhenWritten();
    Session s;
    ASSERT_TRUE(s.OpenPath(fifo));
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(
        [](const RecordingListener& l) { return l.CountLocked(EventKind::EndOfInput) > 0; }));
    EXPECT_EQ(s.listener.PictureCount(), 50u);
}

enum class Fault { Truncate, Remove };

struct FaultCase {
    const char* name;
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FileChangesWhilePlaying : public ::testing::TestWithParam<FaultCase> {};

// The clip is copied to a scratch folder, played slowly, and cut to a third
// of its size or removed after a few pictures. The loop reaches the end of
// the input and reports it; a removed file (still open) plays to its end.
TEST_P(FileChangesWhilePlaying, ReachesTheEnd) {
    const FaultCase& c = GetParam();
    constexpr size_t kClipPictures = 75;
    std::string path = test::ScratchDir(std::string("file_fault_") + c.name) + "/clip.mp4";
    std::filesystem::copy_file(test::MediaPath("h264_aac.mp4"), path);
    const auto size = std::filesystem::file_size(path);

    Session s;
    ASSERT_TRUE(s.OpenPath(path));
    s.listener.StartConsumer(20ms);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(
        s.listener.WaitFor([](const RecordingListener& l) { return l.PictureCountLocked() >= 5; }));
    if (c.fault == Fault::Truncate) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size / 3)), 0);
    } else {
        ASSERT_TRUE(std::filesystem::remove(path));
    }
    ASSERT_TRUE(s.listener.WaitFor(
        [](const RecordingListener& l) { return l.CountLocked(EventKind::EndOfInput) > 0; }, 60s));
    if (c.fault == Fault::Truncate) {
        EXPECT_LT(s.listener.PictureCount(), kClipPictures);
    } else {
        EXPECT_EQ(s.listener.PictureCount(), kClipPictures);
    }
}

const FaultCase kFaultCases[] = {
    {"Truncated", Fault::Truncate},
    {"Removed", Fault::Remove},
};

INSTANTIATE_TEST_SUITE_P(Faults, FileChangesWhilePlaying, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemora
