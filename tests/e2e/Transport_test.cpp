// Audio, A/V sync, pause, seeking and the position queries end to end, with a
// host thread pulling audio at real time.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/Paths.h"
#include "support/PlaybackSession.h"
#include "support/ReferenceDecoder.h"

namespace vemora::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kTimeout = seconds(60);

// A test name from a clip name: letters and digits only, made unique.
std::string ClipName(const std::string& clip, size_t index) {
    std::string name;
    for (char ch : clip) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name + "_" + std::to_string(index);
}

bool Logged(const RecordingSink& sink, const std::wstring& text, uintptr_t level) {
    for (const RecordedEvent& e : sink.EventsWithCode(EventLog)) {
        if (e.text == text && e.param1 == level) {
            return true;
        }
    }
    return false;
}

// Waits until `count` pictures have arrived after the first `from` events
// and returns the index, in the reference decode, of the last of them.
int ReferenceIndexAfter(PlaybackSession& session, size_t from, size_t count,
                        const std::vector<ReferenceFrame>& reference) {
    auto enough = [&](const std::vector<RecordedEvent>& events) {
        if (events.size() <= from) {
            return false;
        }
        return PictureEvents({events.begin() + from, events.end()}).size() >= count;
    };
    if (!session.Sink().WaitFor(enough, kTimeout)) {
        return -1;
    }
    const std::vector<RecordedEvent> events = session.Sink().Events();
    const std::vector<RecordedEvent> pictures =
        PictureEvents({events.begin() + from, events.end()});
    return FindFrame(reference, pictures[count - 1].crc);
}

TEST(AvSync, EveryPictureIsWithinOneFramePlusOneBlockOfTheAudioClock) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("h264_aac.mp4"));
    PlaybackSession session("h264_aac.mp4");
    struct Sample {
        uint32_t crc;
        int64_t audioMs;
    };
    std::mutex mutex;
    std::vector<Sample> samples;
    bool ended = false;
    session.Sink().onEvent = [&](const RecordedEvent& e) {
        std::lock_guard<std::mutex> lock(mutex);
        ended = ended || e.code == EventEndOfStream;
        if (e.code == EventVideoFrame && !ended) {
            samples.push_back({e.crc, session.LastAudioMs()});
        }
    };
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    session.StopAudio();

    std::lock_guard<std::mutex> lock(mutex);
    constexpr double kFrameMs = 40.0, kBlockMs = 20.0, kRoundingMs = 2.0;
    constexpr double kBound = kFrameMs + kBlockMs + kRoundingMs;
    // At the start the audio may run ahead of the first pictures (a decoder
    // holds pictures back before it gives the first ones); pictures then
    // catch up at the tick rate, within the first few of them. From the
    // first picture after the first one that keeps the bound, every picture
    // keeps it.
    constexpr int kCatchUpPictures = 15;
    size_t checked = 0;
    int previous = -1;
    bool inStep = false;
    for (const Sample& s : samples) {
        const int index = FindFrame(reference, s.crc);
        if (index < 0) {
            continue;  // a still picture
        }
        EXPECT_EQ(index, previous + 1) << "pictures arrive in order";
        previous = index;
        if (s.audioMs < 0) {
            continue;  // the audio does not flow yet: paced by the frame rate
        }
        const double distance = std::abs(reference[index].pts * 1000.0 - s.audioMs);
        inStep = inStep || (index > 0 && distance <= kBound);
        if (!inStep) {
            EXPECT_LT(index, kCatchUpPictures) << "still catching up at audio " << s.audioMs;
            continue;
        }
        EXPECT_LE(distance, kBound) << "picture " << index << " at audio " << s.audioMs;
        ++checked;
    }
    EXPECT_GT(checked, reference.size() * 3 / 4);
    EXPECT_EQ(previous + 1, static_cast<int>(reference.size()));
}

struct AudioFormatCase {
    const char* clip;
    uint32_t rate, channels;
};

void PrintTo(const AudioFormatCase& c, std::ostream* os) {
    *os << c.clip;
}

class AudioFormat : public ::testing::TestWithParam<AudioFormatCase> {};

// The five usual rates are kept, any other becomes 44.1 kHz; more than two
// channels become stereo; blocks are exactly 20 ms.
TEST_P(AudioFormat, BlocksReachTheHostInTheOutputFormat) {
    const AudioFormatCase c = GetParam();
    PlaybackSession session(c.clip);
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (session.AudioBlocks() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_GE(session.AudioBlocks(), 5u);
    EXPECT_EQ(session.LastSampleRate(), c.rate);
    EXPECT_EQ(session.LastChannels(), c.channels);
    EXPECT_EQ(session.LastBlockSize(), c.rate / 50 * c.channels * 2);
}

INSTANTIATE_TEST_SUITE_P(Clips, AudioFormat,
                         ::testing::Values(AudioFormatCase{"h264_aac.mp4", 44100, 2},
                                           AudioFormatCase{"aac_48k.mp4", 48000, 2},
                                           AudioFormatCase{"pcm_48k.mkv", 48000, 2},
                                           AudioFormatCase{"aac_22050.mp4", 44100, 2},
                                           AudioFormatCase{"aac_mono.mp4", 44100, 1},
                                           AudioFormatCase{"aac_51.mp4", 44100, 2}),
                         [](const auto& info) { return ClipName(info.param.clip, info.index); });

TEST(Pause, HoldsPicturesAndAudioAndResumesWhereItStopped) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("h264_aac.mp4"));
    PlaybackSession session("h264_aac.mp4");
    IMediaFile* file = session.File();
    RecordingSink& sink = session.Sink();
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.WaitForDecodedPictures(20, kTimeout));
    file->Pause();
    EXPECT_EQ(file->IsPaused(), 1);
    EXPECT_TRUE(Logged(sink, L"FFMediaFile Pause", 0));
    // A tick or a pull already under way when Pause came may still finish.
    std::this_thread::sleep_for(milliseconds(100));
    const size_t mark = sink.Events().size();
    const uint64_t audio = session.AudioBytes();
    std::this_thread::sleep_for(milliseconds(1700));
    EXPECT_EQ(session.AudioBytes(), audio);

    const std::vector<RecordedEvent> events = sink.Events();
    const std::vector<RecordedEvent> before =
        PictureEvents({events.begin(), events.begin() + mark});
    const std::vector<RecordedEvent> during = PictureEvents({events.begin() + mark, events.end()});
    ASSERT_FALSE(before.empty());
    ASSERT_GE(during.size(), 2u);
    EXPECT_LE(during.size(), 6u);
    for (size_t i = 0; i < during.size(); ++i) {
        EXPECT_EQ(during[i].crc, before.back().crc);
        EXPECT_EQ(during[i].frame.data, before.back().frame.data);
        EXPECT_EQ(during[i].frame.width, before.back().frame.width);
        if (i > 0) {
            EXPECT_GT(MsBetween(during[i - 1].when, during[i].when), 350.0);
        }
    }

    const int pausedAt = FindFrame(reference, before.back().crc);
    ASSERT_GE(pausedAt, 0);
    EXPECT_EQ(file->Resume(), 1);
    EXPECT_EQ(file->IsPaused(), 0);
    // The first new picture is the one after the paused picture.
    auto resumed = [&](const std::vector<RecordedEvent>& all) {
        return std::any_of(all.begin() + events.size(), all.end(), [&](const RecordedEvent& e) {
            return e.code == EventVideoFrame && e.crc != before.back().crc;
        });
    };
    ASSERT_TRUE(sink.WaitFor(resumed, kTimeout));
    const std::vector<RecordedEvent> all = sink.Events();
    for (auto it = all.begin() + events.size(); it != all.end(); ++it) {
        if (it->code == EventVideoFrame && it->crc != before.back().crc) {
            EXPECT_EQ(FindFrame(reference, it->crc), pausedAt + 1);
            break;
        }
    }
    EXPECT_TRUE(sink.WaitForCount(EventEndOfStream, 1, kTimeout));
}

// Resume ends the paused clock's half-second sleep: pacing starts again on the
// next 10 ms tick and the next picture is due one frame (40 ms) later, not
// when the sleep would have run out (on average 250 ms later). The median of
// five pauses keeps one slow tick on a loaded machine from deciding the test.
TEST(Pause, ResumeWakesTheClockAtOnce) {
    PlaybackSession session("h264_only.mp4");  // tick pacing: no audio to wait for
    IMediaFile* file = session.File();
    RecordingSink& sink = session.Sink();
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.WaitForDecodedPictures(3, kTimeout));
    std::vector<double> delays;
    for (int i = 0; i < 5; ++i) {
        file->Pause();
        std::this_thread::sleep_for(milliseconds(120 + 50 * i));
        const size_t mark = sink.Events().size();
        const auto resumedAt = std::chrono::steady_clock::now();
        ASSERT_EQ(file->Resume(), 1);
        auto picture = [&](const std::vector<RecordedEvent>& all) {
            return std::any_of(all.begin() + mark, all.end(),
                               [](const RecordedEvent& e) { return e.code == EventVideoFrame; });
        };
        ASSERT_TRUE(sink.WaitFor(picture, kTimeout));
        const std::vector<RecordedEvent> all = sink.Events();
        auto first = std::find_if(all.begin() + mark, all.end(),
                                  [](const RecordedEvent& e) { return e.code == EventVideoFrame; });
        delays.push_back(MsBetween(resumedAt, first->when));
        std::this_thread::sleep_for(milliseconds(60));
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays[2], 40.0 + 30.0) << "median delay of the first picture after Resume";
}

struct SeekCase {
    const char* clip;
    bool inMs;            // SetPosEx instead of SetPos
    int64_t target;       // seconds or milliseconds
    int lowest, highest;  // where the fifth picture after the seek may lie
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.clip;
}

class Seek : public ::testing::TestWithParam<SeekCase> {};

// Seeks by time (also on a file that starts at 12 s) and by bytes (the
// transport stream): the position reads the target at once, and the pictures
// that follow come from near it.
TEST_P(Seek, PicturesFollowFromNearTheTarget) {
    const SeekCase c = GetParam();
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath(c.clip));
    PlaybackSession session(c.clip);
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.WaitForDecodedPictures(10, kTimeout));
    // The position counts from the container's start.
    int64_t position = -1, duration = 0;
    ASSERT_EQ(file->GetPosEx(&position, &duration), 1);
    EXPECT_GE(position, 0);
    EXPECT_LT(position, 2000);

    const size_t from = session.Sink().Events().size();
    if (c.inMs) {
        ASSERT_EQ(file->SetPosEx(c.target), 1);
    } else {
        ASSERT_EQ(file->SetPos(c.target), 1);
    }
    const int index = ReferenceIndexAfter(session, from, 5, reference);
    ASSERT_GE(index, c.lowest);
    EXPECT_LE(index, c.highest);
    // The position follows what is presented, counted from the container's
    // start: within a few pictures of the picture just seen.
    ASSERT_EQ(file->GetPosEx(&position, &duration), 1);
    const double shown = (reference[index].pts - ContainerStartSeconds(MediaPath(c.clip))) * 1000.0;
    EXPECT_NEAR(static_cast<double>(position), shown, 300.0);
}

INSTANTIATE_TEST_SUITE_P(Clips, Seek,
                         ::testing::Values(SeekCase{"h264_aac.mp4", false, 2, 45, 65},
                                           SeekCase{"h264_aac.mp4", true, 500, 0, 25},
                                           SeekCase{"h264_aac.mp4", true, 1500, 20, 45},
                                           SeekCase{"start_12s.mkv", false, 2, 20, 55},
                                           SeekCase{"mpeg2_mp2.ts", false, 2, 20, 90}),
                         [](const auto& info) { return ClipName(info.param.clip, info.index); });

struct DurationCase {
    const char* clip;
    int64_t seconds;        // GetPos
    int64_t lowMs, highMs;  // GetPosEx
};

TEST(Position, DurationIsTheContainersMinusOne) {
    const DurationCase cases[] = {
        {"short_0_5s.mp4", -1, 499, 499},
        {"h264_aac.mp4", 2, 2990, 3100},
    };
    for (const DurationCase& c : cases) {
        PlaybackSession session(c.clip);
        ASSERT_EQ(session.Open(), 1) << c.clip;
        int64_t position = 0, duration = 0;
        ASSERT_EQ(session.File()->GetPos(&position, &duration), 1);
        EXPECT_EQ(duration, c.seconds) << c.clip;
        ASSERT_EQ(session.File()->GetPosEx(&position, &duration), 1);
        EXPECT_GE(duration, c.lowMs) << c.clip;
        EXPECT_LE(duration, c.highMs) << c.clip;
    }
}

// Positions a host can show: from Open on, through seeks to anywhere, the
// position is never below 0 and never beyond the duration the host is told,
// also on files whose container starts late or whose clock starts at 0.
struct PositionCase {
    const char* clip;
    const char* action;
    int64_t target;  // seconds for "SetPos", milliseconds for "SetPosEx"
};

TEST(Position, StaysWithinZeroAndTheDuration) {
    const PositionCase cases[] = {
        {"start_12s.mkv", "Open", 0},
        {"mpeg2_mp2.ts", "Open", 0},
        {"h264_aac.mp4", "Open", 0},
        {"mpeg2_mp2.ts", "SetPos", INT64_MAX},
        {"mpeg2_mp2.ts", "SetPosEx", INT64_MAX},
        {"start_12s.mkv", "SetPos", 1000},
        {"start_12s.mkv", "SetPosEx", -5000},
        {"h264_aac.mp4", "SetPosEx", INT64_MIN},
        {"h264_aac.mp4", "SetPosEx", 3500},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + c.action + " " + std::to_string(c.target));
        PlaybackSession session(c.clip);
        IMediaFile* file = session.File();
        ASSERT_EQ(session.Open(), 1);
        session.StartAudio();
        if (std::string(c.action) == "SetPos") {
            file->SetPos(c.target);
        } else if (std::string(c.action) == "SetPosEx") {
            file->SetPosEx(c.target);
        }
        const auto until = std::chrono::steady_clock::now() + milliseconds(600);
        int samples = 0;
        while (std::chrono::steady_clock::now() < until) {
            int64_t position = 0, duration = 0;
            ASSERT_EQ(file->GetPos(&position, &duration), 1);
            EXPECT_GE(position, 0);
            EXPECT_LE(position, duration);
            ASSERT_EQ(file->GetPosEx(&position, &duration), 1);
            EXPECT_GE(position, 0);
            EXPECT_LE(position, duration);
            if (::testing::Test::HasFailure()) {
                break;
            }
            ++samples;
            std::this_thread::sleep_for(milliseconds(10));
        }
        EXPECT_GT(samples, 5);
        session.StopAudio();
        session.Close();
    }
}

TEST(Seek, AfterTheEndTheEndIsReportedAgain) {
    PlaybackSession session("aac_48k.mp4");
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    const size_t pictures = session.Sink().Count(EventVideoFrame);
    ASSERT_EQ(file->SetPos(0), 1);
    EXPECT_TRUE(Logged(session.Sink(), L"FFmpegMediaFile::SetPos:, llNewPos=0", 0));
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 2, kTimeout));
    EXPECT_GE(session.Sink().Count(EventVideoFrame), pictures + 20);
}

TEST(Seek, StormEndsPlayingFromTheLastTarget) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("h264_aac.mp4"));
    PlaybackSession session("h264_aac.mp4");
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.WaitForDecodedPictures(5, kTimeout));
    std::mt19937 random(11);
    for (int i = 0; i < 60; ++i) {
        if (i % 2 == 0) {
            file->SetPos(static_cast<int64_t>(random() % 3));
        } else {
            file->SetPosEx(static_cast<int64_t>(random() % 2900));
        }
        int64_t position = 0, duration = 0;
        file->GetPosEx(&position, &duration);
        std::this_thread::sleep_for(milliseconds(15));
    }
    const size_t from = session.Sink().Events().size();
    const uint64_t audio = session.AudioBytes();
    ASSERT_EQ(file->SetPosEx(2000), 1);
    const int index = ReferenceIndexAfter(session, from, 5, reference);
    EXPECT_GE(index, 45);
    EXPECT_LE(index, 65);
    EXPECT_GT(session.AudioBytes(), audio);
    const auto start = std::chrono::steady_clock::now();
    session.Close();
    EXPECT_LT(MsBetween(start, std::chrono::steady_clock::now()), 1000.0);
}

TEST(Commands, DispatchOnAPlayingInstance) {
    PlaybackSession session("h264_aac.mp4");
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.WaitForDecodedPictures(10, kTimeout));
    int64_t position = -1, duration = 0;
    ASSERT_EQ(file->Command(101, reinterpret_cast<uintptr_t>(&position), 0,
                            reinterpret_cast<uintptr_t>(&duration), 0),
              1);
    EXPECT_GE(position, 0);
    EXPECT_GE(duration, 2990);
    ASSERT_EQ(file->Command(102, 1000, 0, 0, 0), 1);
    EXPECT_TRUE(Logged(session.Sink(), L"FFmpegMediaFile::SetPosEx:, llNewPos=1000", 0));
    EXPECT_EQ(file->Command(100, 0, 0, 0, 0), 1);
    EXPECT_EQ(file->Command(12345, 0, 0, 0, 0), 0);
    const size_t before = session.Sink().Count(EventVideoFrame);
    EXPECT_TRUE(session.WaitForPictures(before + 10, kTimeout));
}

// FlushAudio drops what is queued and what comes until the next pull; that
// pull finds nothing, later pulls get audio again.
TEST(FlushAudio, ThenGetAudioData) {
    PlaybackSession session("h264_aac.mp4");
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    // Without pulls the pictures are paced by the frame rate while audio
    // queues up.
    ASSERT_TRUE(session.WaitForPictures(5, kTimeout));
    std::vector<uint8_t> pcm(3840);
    file->FlushAudio();
    std::this_thread::sleep_for(milliseconds(100));
    uint32_t size = pcm.size(), rate = 0, channels = 0;
    EXPECT_EQ(file->GetAudioData(pcm.data(), &size, &rate, &channels, 0, 0), 0u);
    uint32_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (got == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        size = pcm.size();
        got = file->GetAudioData(pcm.data(), &size, &rate, &channels, 0, 0);
    }
    EXPECT_EQ(got, 3528u);
    EXPECT_EQ(size, 3528u);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(channels, 2u);
}

TEST(AudioOnly, StartedComesFromTheFirstAudioPullAndNoPictures) {
    PlaybackSession session("cover.mp3");
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    EXPECT_EQ(file->IsAudioOnly(), 1);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(session.Sink().Count(EventStarted), 0u);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    EXPECT_EQ(session.Sink().Count(EventStarted), 1u);
    EXPECT_EQ(session.Sink().Count(EventVideoFrame), 0u);
    // About the clip's two seconds of audio, in 20 ms blocks.
    EXPECT_GE(session.AudioBlocks(), 90u);
    EXPECT_LE(session.AudioBlocks(), 110u);
}

// An instance that shows pictures for audio-only files delivers the cover
// picture in its own geometry, and the end is still reported.
TEST(AudioOnly, CoverPictureReachesAnInstanceThatShowsPictures) {
    PlaybackSession::Options options;
    options.pictureForAudio = true;
    PlaybackSession session("cover.mp3", options);
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    const std::vector<RecordedEvent> pictures = PictureEvents(session.Sink().Events());
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures.front().frame.width, 160);
    EXPECT_EQ(pictures.front().frame.height, 160);
    EXPECT_EQ(session.Sink().Count(EventStarted), 1u);
}

}  // namespace
}  // namespace vemora::test
