// Every opened instance reaches its end: a seek the input cannot carry out
// plays on from where it is (and later seeks still work), and timestamps that
// jump by hours leave the pictures flowing to the end of the stream.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "demux/FifoFeeder.h"
#include "support/Paths.h"
#include "support/PlaybackSession.h"

namespace vemora::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kTimeout = seconds(30);

bool LoggedContaining(const RecordingSink& sink, const std::wstring& text) {
    for (const RecordedEvent& e : sink.EventsWithCode(EventLog)) {
        if (e.text.find(text) != std::wstring::npos) {
            return true;
        }
    }
    return false;
}

// An AVI read through a FIFO cannot seek. Each seek fails, says why, and the
// pictures go on from where they were until the end of the stream; a seek
// after the end is answered with the end again.
TEST(FailedSeek, PlaysOnFromWhereItIsToTheEnd) {
    const std::string fifo = ScratchDir("failed_seek") + "/clip.avi";
    FifoFeeder feeder(fifo, ReadWholeFile(MediaPath("seek_mpeg4.avi")));
    ASSERT_TRUE(feeder.IsOpen());
    feeder.Allow(feeder.Size());
    feeder.CloseWhenWritten();
    PlaybackSession session(fifo);
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.WaitForDecodedPictures(10, kTimeout));
    session.File()->SetPosEx(3000);
    const size_t before = session.Sink().Count(EventVideoFrame);
    ASSERT_TRUE(session.WaitForPictures(before + 10, kTimeout));
    EXPECT_TRUE(LoggedContaining(session.Sink(), L"avformat_seek_file error"));
    EXPECT_TRUE(LoggedContaining(session.Sink(), L"playing on from where it is"));
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    session.File()->SetPosEx(500);
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 2, kTimeout));
    session.StopAudio();
    session.Close();
}

// Pictures whose timestamps step by 2^31 ticks of a 90 kHz clock (hours
// apart), with audio and without: every picture is shown and the end of the
// stream is reported.
class TimestampJumps : public ::testing::TestWithParam<const char*> {};

TEST_P(TimestampJumps, EveryPictureComesAndTheStreamEnds) {
    PlaybackSession session(GetParam());
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    session.StopAudio();
    EXPECT_GE(session.Sink().Count(EventVideoFrame), 10u);
    session.Close();
}

INSTANTIATE_TEST_SUITE_P(Clips, TimestampJumps,
                         ::testing::Values("jumps_2e31.mp4", "jumps_2e31_audio.mp4"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace vemora::test
