// Playback end to end through the public API: real clips, real threads, a
// recording sink as the host, FFmpeg's own decode of each clip as the oracle.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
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

// Generous: CI runs on a loaded two-core machine, also under sanitizers.
constexpr auto kPlayTimeout = seconds(60);

// The events up to the first EventEndOfStream (all of them without one).
std::vector<RecordedEvent> UntilEnd(const std::vector<RecordedEvent>& events) {
    auto end = std::find_if(events.begin(), events.end(),
                            [](const RecordedEvent& e) { return e.code == EventEndOfStream; });
    return std::vector<RecordedEvent>(events.begin(), end);
}

// The decoded pictures of one playback: the EventVideoFrame events after
// EventStarted (or all, when it was sent earlier) up to the end.
std::vector<RecordedEvent> DecodedPictures(const std::vector<RecordedEvent>& events,
                                           bool afterStarted) {
    std::vector<RecordedEvent> until = UntilEnd(events);
    auto from = until.begin();
    if (afterStarted) {
        from = std::find_if(until.begin(), until.end(),
                            [](const RecordedEvent& e) { return e.code == EventStarted; });
    }
    return PictureEvents(std::vector<RecordedEvent>(from, until.end()));
}

// The pictures without the 640 x 480 black still that stands in for a first
// picture not decoded yet (none of these clips has that geometry).
std::vector<RecordedEvent> WithoutBlackStills(const std::vector<RecordedEvent>& pictures) {
    std::vector<RecordedEvent> out;
    std::copy_if(
        pictures.begin(), pictures.end(), std::back_inserter(out),
        [](const RecordedEvent& e) { return e.frame.width != 640 || e.frame.height != 480; });
    return out;
}

// The distance between pictures paced by the clock, in milliseconds: the
// median over all pairs of pictures at least kMinPairGap apart of their
// distance in time divided by their distance in pictures (a Theil-Sen slope).
// A picture that is late (a slow first decode, a clock thread held up on a
// loaded machine) and the ones that catch up behind it one per 10 ms tick lie
// off the schedule; the median is not moved by them as long as most pictures
// keep it, while a pace off by a fraction of a millisecond moves every pair.
double PacedIntervalMs(const std::vector<RecordedEvent>& pictures) {
    constexpr size_t kMinPairGap = 10;
    std::vector<double> slopes;
    for (size_t i = 0; i < pictures.size(); ++i) {
        for (size_t j = i + kMinPairGap; j < pictures.size(); ++j) {
            slopes.push_back(MsBetween(pictures[i].when, pictures[j].when) /
                             static_cast<double>(j - i));
        }
    }
    EXPECT_FALSE(slopes.empty()) << pictures.size() << " pictures";
    if (slopes.empty()) {
        return 0.0;
    }
    std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
    return slopes[slopes.size() / 2];
}

std::vector<uint32_t> Crcs(const std::vector<RecordedEvent>& pictures) {
    std::vector<uint32_t> out;
    for (const RecordedEvent& p : pictures) {
        out.push_back(p.crc);
    }
    return out;
}

std::vector<uint32_t> Crcs(const std::vector<ReferenceFrame>& frames) {
    std::vector<uint32_t> out;
    for (const ReferenceFrame& f : frames) {
        out.push_back(f.crc);
    }
    return out;
}

// A host written to the contract passes no capacity: what *size holds on
// entry (0, or whatever the stack left there) is never read, and the whole
// audio track comes out, so the queue drains and the end is reported.
class HostSizeOnEntry : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HostSizeOnEntry, GetsAllTheAudioAndTheEnd) {
    PlaybackSession session("h264_aac.mp4");
    RecordingSink& sink = session.Sink();
    ASSERT_EQ(session.Open(), 1);
    IMediaFile* file = session.File();
    uint8_t block[3840];
    uint64_t bytes = 0;
    uint32_t rate = 0, channels = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPlayTimeout;
    while (sink.Count(EventEndOfStream) == 0 && std::chrono::steady_clock::now() < deadline) {
        uint32_t size = GetParam();
        const uint32_t got = file->GetAudioData(block, &size, &rate, &channels, 0, 0);
        if (got > 0) {
            EXPECT_EQ(size, got);
            bytes += got;
        }
        // Real time, as a sound card pulls: faster pulls can empty the queue
        // on a slow (sanitizer) build, and a block that resumes behind the
        // last picture is dropped by the synchronisation rule.
        std::this_thread::sleep_for(milliseconds(20));
    }
    session.Close();
    ASSERT_EQ(sink.Count(EventEndOfStream), 1u);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(channels, 2u);
    // 3 s of 44,100 Hz stereo, less the remainder under one block.
    const uint64_t whole = 3ull * 44100 * 2 * 2;
    EXPECT_GE(bytes, whole - 3528);
    EXPECT_LE(bytes, whole + 3528);
}

INSTANTIATE_TEST_SUITE_P(Contract, HostSizeOnEntry, ::testing::Values(0u, 0xDEADBEEFu, 7u, 3839u));

TEST(Playback, PlaysToTheEndAndAgainAfterCloseAndOpen) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("h264_aac.mp4"));
    ASSERT_EQ(reference.size(), 75u);
    PlaybackSession session("h264_aac.mp4");
    RecordingSink& sink = session.Sink();
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(sink.WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    // The last picture is sent again about every 500 ms after the end.
    auto resent = [](const std::vector<RecordedEvent>& events) {
        auto end = std::find_if(events.begin(), events.end(),
                                [](const RecordedEvent& e) { return e.code == EventEndOfStream; });
        return std::count_if(end, events.end(),
                             [](const RecordedEvent& e) { return e.code == EventVideoFrame; });
    };
    ASSERT_TRUE(sink.WaitFor([&](const auto& events) { return resent(events) >= 3; }, seconds(10)));

    const std::vector<RecordedEvent> events = sink.Events();
    EXPECT_EQ(sink.Count(EventStarted), 1u);
    EXPECT_EQ(sink.Count(EventEndOfStream), 1u);
    // EventStarted comes directly before the first decoded picture.
    auto started = std::find_if(events.begin(), events.end(),
                                [](const RecordedEvent& e) { return e.code == EventStarted; });
    ASSERT_NE(started, events.end());
    auto next = std::find_if(started + 1, events.end(),
                             [](const RecordedEvent& e) { return e.code != EventLog; });
    ASSERT_NE(next, events.end());
    EXPECT_EQ(next->code, static_cast<uint32_t>(EventVideoFrame));
    EXPECT_EQ(next->crc, reference[0].crc);

    // Every picture, in order, with the clip's geometry.
    const std::vector<RecordedEvent> pictures = DecodedPictures(events, true);
    EXPECT_EQ(Crcs(pictures), Crcs(reference));
    for (const RecordedEvent& p : pictures) {
        EXPECT_EQ(p.frame.format, static_cast<uint32_t>(FrameFormatI420));
        EXPECT_EQ(p.frame.width, 320);
        EXPECT_EQ(p.frame.height, 240);
        EXPECT_EQ(p.frame.size, 320u * 240 * 3 / 2);
    }
    // After the end: the last picture, about every 500 ms.
    auto end = std::find_if(events.begin(), events.end(),
                            [](const RecordedEvent& e) { return e.code == EventEndOfStream; });
    const std::vector<RecordedEvent> after = PictureEvents({end, events.end()});
    ASSERT_GE(after.size(), 3u);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].crc, pictures.back().crc);
        EXPECT_EQ(after[i].frame.data, pictures.back().frame.data);
        if (i > 0) {
            const double gap = MsBetween(after[i - 1].when, after[i].when);
            EXPECT_GT(gap, 350.0);
            EXPECT_LT(gap, 2000.0);
        }
    }

    // Close, then Open: the file plays again from the start, without a
    // second EventStarted (so the black still, when one comes first, is
    // told apart by its geometry).
    session.Close();
    EXPECT_EQ(session.File()->IsOpen(), 0);
    sink.Clear();
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(sink.WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    EXPECT_EQ(sink.Count(EventStarted), 0u);
    EXPECT_EQ(Crcs(WithoutBlackStills(DecodedPictures(sink.Events(), false))), Crcs(reference));
}

struct GeometryCase {
    const char* clip;
    int width, height, padded;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.clip;
}

class PictureGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Wide pictures arrive letterboxed: black bars (Y 0, U and V 0x80) above and
// below, the picture itself in the middle rows; the odd width arrives whole.
TEST_P(PictureGeometry, PicturesArriveInTheConfiguredGeometry) {
    const GeometryCase c = GetParam();
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath(c.clip));
    ASSERT_FALSE(reference.empty());
    PlaybackSession session(c.clip);
    session.Sink().keepPictures = true;
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    const std::vector<RecordedEvent> pictures = DecodedPictures(session.Sink().Events(), true);
    ASSERT_EQ(pictures.size(), reference.size());

    const size_t W = c.width, H = c.padded;
    const size_t top = ((c.padded - c.height) / 2) & ~1;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const RecordedEvent& p = pictures[i];
        ASSERT_EQ(p.frame.width, c.width);
        ASSERT_EQ(p.frame.height, c.padded);
        ASSERT_GE(p.picture.size(), W * H * 3 / 2);
        // The picture rows equal FFmpeg's own decode, plane by plane.
        std::vector<uint8_t> unpadded;
        const size_t cw = W / 2;
        for (size_t row = 0; row < static_cast<size_t>(c.height); ++row) {
            const uint8_t* y = &p.picture[(top + row) * W];
            unpadded.insert(unpadded.end(), y, y + W);
        }
        for (size_t plane = 0; plane < 2; ++plane) {
            // The Demuxer's layout: V follows U's (W/2) x (H/2) bytes.
            const size_t base = W * H + plane * (cw * (H / 2));
            for (size_t row = 0; row < static_cast<size_t>(c.height / 2); ++row) {
                const uint8_t* u = &p.picture[base + (top / 2 + row) * cw];
                unpadded.insert(unpadded.end(), u, u + cw);
            }
        }
        EXPECT_EQ(Crc32(unpadded.data(), unpadded.size()), reference[i].crc) << "picture " << i;
        if (top > 0) {
            EXPECT_TRUE(std::all_of(p.picture.begin(), p.picture.begin() + top * W,
                                    [](uint8_t b) { return b == 0; }));
            EXPECT_TRUE(std::all_of(p.picture.begin() + (top + c.height) * W,
                                    p.picture.begin() + W * H, [](uint8_t b) { return b == 0; }));
            EXPECT_TRUE(std::all_of(p.picture.begin() + W * H,
                                    p.picture.begin() + W * H + top * cw / 2,
                                    [](uint8_t b) { return b == 0x80; }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, PictureGeometry,
                         ::testing::Values(GeometryCase{"size_640x240.mp4", 640, 240, 360},
                                           GeometryCase{"size_720x480.mp4", 720, 480, 540},
                                           GeometryCase{"size_853x480.mkv", 853, 480, 480}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// Video without audio is paced by the clock: the n-th picture comes at least
// n frame intervals after pacing started, and the whole clip takes about its
// own length.
TEST(Playback, TickPacingSpacesPicturesByTheFrameRate) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("h264_only.mp4"));
    PlaybackSession session("h264_only.mp4");
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    const std::vector<RecordedEvent> pictures = DecodedPictures(session.Sink().Events(), true);
    ASSERT_EQ(Crcs(pictures), Crcs(reference));
    // Pacing starts on a tick after Open, and the n-th picture since then
    // (counted from 1) is not due before n frame intervals have passed. The
    // tick count has whole milliseconds, so a picture may come up to 1 ms
    // before the steady clock says it is due.
    constexpr double kFrameMs = 40.0, kTickGrainMs = 2.0;
    for (size_t n = 0; n < pictures.size(); ++n) {
        ASSERT_GE(MsBetween(opened, pictures[n].when), (n + 1) * kFrameMs - kTickGrainMs)
            << "picture " << n;
    }
    // Paced by the exact rate: one frame interval apart, with no drift over
    // the clip.
    EXPECT_NEAR(PacedIntervalMs(pictures), kFrameMs, 2.0);
}

// A fractional rate is paced as it is: 29.97 frames per second stays 29.97
// (paced at a whole 29, three seconds of video would take 3.1).
TEST(Playback, TickPacingKeepsAFractionalFrameRate) {
    PlaybackSession session("rate_29_97.mp4");
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    const std::vector<RecordedEvent> pictures = DecodedPictures(session.Sink().Events(), true);
    ASSERT_GE(pictures.size(), 80u);
    // Pictures land on 10 ms ticks: a pair 10 pictures apart is off by up to
    // 2 ms a picture, and the median of all pairs by far less. A whole 29
    // frames a second would be 1.1 ms off in every pair.
    EXPECT_NEAR(PacedIntervalMs(pictures), 1001.0 / 30.0, 0.8);
}

// Video without any frame rate follows its own timestamps: each picture comes
// on the first tick more than its distance to the previous one after that
// one's delivery.
TEST(Playback, TimestampPacingFollowsThePictureTimes) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("vfr.mkv"));
    ASSERT_GE(reference.size(), 10u);
    PlaybackSession session("vfr.mkv");
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    const std::vector<RecordedEvent> pictures = DecodedPictures(session.Sink().Events(), true);
    ASSERT_EQ(Crcs(pictures), Crcs(reference));
    // A delivery's own Notify may come a little after the moment pacing
    // measured.
    constexpr double kSlackMs = 5.0;
    // The first picture's time is 0, which the decode path takes for a
    // missing one and replaces by the time it predicts (that of the second
    // picture): the distances count from the second picture on.
    for (size_t i = 2; i < pictures.size(); ++i) {
        const double wanted = (reference[i].pts - reference[i - 1].pts) * 1000.0;
        ASSERT_GE(MsBetween(pictures[i - 1].when, pictures[i].when), wanted - kSlackMs)
            << "picture " << i;
    }
    const double span = (reference.back().pts - reference[1].pts) * 1000.0;
    EXPECT_LT(MsBetween(pictures[1].when, pictures.back().when), span + 1500.0);
}

TEST(Playback, InputWithoutPacketsEndsAtOnce) {
    PlaybackSession session("no_packets.avi");
    ASSERT_EQ(session.Open(), 1);
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    EXPECT_EQ(session.Sink().Count(EventStarted), 0u);
}

TEST(Playback, OpenOnAnOpenInstanceStartsAgain) {
    PlaybackSession session("h264_aac.mp4");
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.WaitForPictures(3, kPlayTimeout));
    ASSERT_EQ(session.Open(), 1);
    EXPECT_EQ(session.File()->IsOpen(), 1);
    session.StartAudio();
    const size_t before = session.Sink().Count(EventVideoFrame);
    EXPECT_TRUE(session.WaitForPictures(before + 10, kPlayTimeout));
    const auto start = std::chrono::steady_clock::now();
    session.Close();
    EXPECT_LT(MsBetween(start, std::chrono::steady_clock::now()), 1000.0);
}

// Pause, Close, Open: the instance stays paused; the decoder fills the
// queues and waits for room, and Close still returns at once.
TEST(Playback, StaysPausedAcrossCloseAndOpenAndClosesWhileWaitingForRoom) {
    PlaybackSession session("h264_aac.mp4");
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.WaitForPictures(2, kPlayTimeout));
    session.File()->Pause();
    session.Close();
    session.Sink().Clear();
    ASSERT_EQ(session.Open(), 1);
    EXPECT_EQ(session.File()->IsPaused(), 1);
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_EQ(session.Sink().Count(EventVideoFrame), 0u);
    const auto start = std::chrono::steady_clock::now();
    session.Close();
    EXPECT_LT(MsBetween(start, std::chrono::steady_clock::now()), 1000.0);
    // Resumed and opened again, it plays.
    session.File()->Resume();
    ASSERT_EQ(session.Open(), 1);
    EXPECT_TRUE(session.WaitForPictures(5, kPlayTimeout));
}

// The file behind the instance's path changes between Close and Open: the
// paused instance never re-sends the earlier, larger picture from the smaller
// presentation buffer of the new Open (the sanitizer builds would see the
// sink read past it).
TEST(Playback, ReopenNeverResendsAPictureLargerThanTheNewBuffer) {
    const std::string dir = ScratchDir("reopen-smaller");
    const std::string path = dir + "/clip.mp4";
    std::filesystem::copy_file(MediaPath("size_720x480.mp4"), path);
    RecordingSink sink;
    IMediaFile* file = CreateInstance(Widen(path).c_str(), &sink);
    ASSERT_EQ(file->Open(), 1);
    ASSERT_TRUE(sink.WaitForCount(EventVideoFrame, 1, kPlayTimeout));
    file->Pause();
    ASSERT_TRUE(sink.WaitForCount(EventVideoFrame, 2, kPlayTimeout));  // re-sent
    file->Close();
    std::filesystem::copy_file(MediaPath("rate_5.mp4"), path,
                               std::filesystem::copy_options::overwrite_existing);
    sink.Clear();
    ASSERT_EQ(file->Open(), 1);
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_EQ(sink.Count(EventVideoFrame), 0u);
    file->Resume();
    EXPECT_TRUE(sink.WaitForCount(EventVideoFrame, 2, kPlayTimeout));
    for (const RecordedEvent& e : sink.EventsWithCode(EventVideoFrame)) {
        EXPECT_EQ(e.frame.width, 160);
        EXPECT_EQ(e.frame.size, 160u * 120 * 3 / 2);
    }
    DestroyInstance(file);
}

TEST(Playback, NullSinkPlaysPausesSeeksAndCloses) {
    PlaybackSession::Options options;
    options.nullSink = true;
    PlaybackSession session("h264_aac.mp4", options);
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    const auto deadline = std::chrono::steady_clock::now() + kPlayTimeout;
    while (session.AudioBlocks() < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_GE(session.AudioBlocks(), 10u);
    file->Pause();
    file->Resume();
    file->SetPos(1);
    file->SetPosEx(200);
    std::this_thread::sleep_for(milliseconds(200));
    session.Close();
    EXPECT_EQ(session.Sink().Events().size(), 0u);
}

}  // namespace
}  // namespace vemora::test
