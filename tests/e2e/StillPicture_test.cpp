// The still pictures end to end: the black picture that stands in for a video
// file's first picture until it is decoded, and an audio-only file's cover
// picture or built-in music note for an instance that shows pictures.
//
// When a first picture arrives late is made certain, not left to the
// machine's speed: the late video is read through a named pipe that holds the
// file back before its first video packet, and the late cover lies behind
// more audio than an audio-only file may queue before the host pulls any.
#include <gtest/gtest.h>

#include <ostream>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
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
constexpr auto kTimeout = seconds(60);

// The built-in pictures as the host receives them.
constexpr int32_t kBlackWidth = 640, kBlackHeight = 480;
constexpr uint32_t kBlackBytes = 460800;
constexpr int32_t kNoteWidth = 480, kNoteHeight = 360;
constexpr uint32_t kNoteBytes = 259200;
// The clips' own pictures.
constexpr int32_t kVideoWidth = 320, kVideoHeight = 240;
constexpr int32_t kCoverSide = 160;

// Audio-only files with pictures tick every 500 ms; a re-send never comes
// much sooner than that (the sleep may end a little early, never by 100 ms).
constexpr double kMinStillGapMs = 400;

bool IsPicture(const RecordedEvent& e, int32_t width, int32_t height) {
    return e.code == EventVideoFrame && e.frame.width == width && e.frame.height == height;
}

size_t CountPictures(const std::vector<RecordedEvent>& events, int32_t width, int32_t height) {
    return std::count_if(events.begin(), events.end(),
                         [&](const RecordedEvent& e) { return IsPicture(e, width, height); });
}

// ---- A file held back before its first video packet ----

// Byte position of the first video packet in a clip (its data), or -1.
int64_t FirstVideoPacketPosition(const std::string& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        return -1;
    }
    int64_t position = -1;
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (video >= 0 && packet != nullptr && av_read_frame(context, packet) >= 0) {
        const bool found = packet->stream_index == video;
        position = found ? packet->pos : -1;
        av_packet_unref(packet);
        if (found) {
            break;
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return position;
}

// Serves a clip through a named pipe: everything before byte `cut` at once,
// the rest only on Release. The engine reads as far as the cut and then waits
// in its read, as it would on a slow network share.
//
// The pipe is opened for reading and writing here, so that neither end ever
// waits for the other to open and a write never fails for want of a reader,
// and it is made large enough for the whole clip: the writes only wait (with
// a deadline) should the system refuse the size. The pipe lives in a folder
// of its own, removed with it.
class HeldBackInput {
public:
    HeldBackInput(const std::string& clip, size_t cut) : cut_(cut) {
        std::ifstream in(clip, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string folder =
            (std::filesystem::temp_directory_path() / "vemora-held-back-XXXXXX").string();
        if (cut_ == 0 || cut_ >= bytes_.size() || mkdtemp(folder.data()) == nullptr) {
            return;
        }
        folder_ = folder;
        path_ = folder_ + "/" + std::filesystem::path(clip).filename().string();
        if (mkfifo(path_.c_str(), 0600) != 0) {
            return;
        }
        fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd_ >= 0) {
            constexpr int kPipeBytes = 1 << 20;
            fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
            ready_ = WriteAll(bytes_.data(), cut_);
        }
    }
    ~HeldBackInput() {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    HeldBackInput(const HeldBackInput&) = delete;
    HeldBackInput& operator=(const HeldBackInput&) = delete;

    // The pipe exists and holds the part before the cut.
    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }

    // Writes the rest and closes this end: the reader then meets the end of
    // the file. True when everything was written.
    bool Release() {
        if (fd_ < 0) {
            return false;
        }
        const bool ok = WriteAll(bytes_.data() + cut_, bytes_.size() - cut_);
        close(fd_);
        fd_ = -1;
        return ok;
    }

private:
    bool WriteAll(const char* data, size_t size) {
        constexpr int kPollMs = 50;
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (size > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, kPollMs) <= 0) {
                continue;
            }
            const ssize_t n = write(fd_, data, size);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            if (n > 0) {
                data += n;
                size -= size_t(n);
            }
        }
        return size == 0;
    }

    const size_t cut_;
    std::vector<char> bytes_;
    std::string folder_;
    std::string path_;
    int fd_ = -1;
    bool ready_ = false;
};

// ---- Colours ----

struct Rgb {
    double r, g, b;
};

// Full-range BT.601 back to RGB, the inverse of the engine's converter.
Rgb YuvToRgb(double y, double u, double v) {
    return {y + 1.402 * (v - 128), y - 0.344136 * (u - 128) - 0.714136 * (v - 128),
            y + 1.772 * (u - 128)};
}

Rgb PixelOf(const RecordedEvent& e, int x, int y) {
    const int w = e.frame.width;
    const size_t luma = size_t(w) * e.frame.height;
    const size_t chroma = luma + size_t(y / 2) * (w / 2) + x / 2;
    const std::vector<uint8_t>& p = e.picture;
    return YuvToRgb(p[size_t(y) * w + x], p[chroma], p[chroma + luma / 4]);
}

void ExpectNear(Rgb actual, Rgb expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << what << " red";
    EXPECT_NEAR(actual.g, expected.g, tolerance) << what << " green";
    EXPECT_NEAR(actual.b, expected.b, tolerance) << what << " blue";
}

// Every picture of pictures is the same re-sent still: same bytes, same
// buffer, and (for an audio-only file) one tick of 500 ms or more apart.
void ExpectResentStill(const std::vector<RecordedEvent>& pictures, bool slowTicks) {
    for (size_t i = 1; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pictures[i].crc, pictures[0].crc);
        EXPECT_EQ(pictures[i].frame.size, pictures[0].frame.size);
        EXPECT_EQ(pictures[i].frame.data, pictures[0].frame.data);
        if (slowTicks) {
            EXPECT_GE(MsBetween(pictures[i - 1].when, pictures[i].when), kMinStillGapMs);
        }
    }
}

// ---- A video file before its first decoded picture ----

TEST(BlackStill, StandsInUntilTheFirstDecodedPictureWithoutStartedBeforeIt) {
    const std::string clip = MediaPath("late_video.mkv");
    const int64_t cut = FirstVideoPacketPosition(clip);
    ASSERT_GT(cut, 0);
    HeldBackInput input(clip, size_t(cut));
    ASSERT_TRUE(input.Ready());

    RecordingSink sink;
    sink.keepPictures = true;
    const std::wstring path = Widen(input.Path());
    IMediaFile* file = CreateInstance(path.c_str(), &sink);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Open(), 1);

    // Held back before its first video packet, the file gives no picture:
    // the black one comes, tick after tick.
    constexpr size_t kBlackSends = 3;
    EXPECT_TRUE(sink.WaitForCount(EventVideoFrame, kBlackSends, kTimeout));
    EXPECT_TRUE(input.Release());
    constexpr size_t kRealPictures = 3;
    auto realPictures = [&](const std::vector<RecordedEvent>& events) {
        return CountPictures(events, kVideoWidth, kVideoHeight) >= kRealPictures;
    };
    EXPECT_TRUE(sink.WaitFor(realPictures, kTimeout));
    file->Close();
    DestroyInstance(file);

    const std::vector<RecordedEvent> events = sink.Events();
    auto started = std::find_if(events.begin(), events.end(),
                                [](const RecordedEvent& e) { return e.code == EventStarted; });
    ASSERT_NE(started, events.end());
    EXPECT_EQ(sink.Count(EventStarted), 1u);

    // Before EventStarted: black pictures only, the same one again and again.
    const std::vector<RecordedEvent> before = PictureEvents({events.begin(), started});
    ASSERT_GE(before.size(), kBlackSends);
    EXPECT_EQ(CountPictures(before, kBlackWidth, kBlackHeight), before.size());
    const RecordedEvent& black = before.front();
    EXPECT_EQ(black.frame.format, FrameFormatI420);
    ASSERT_EQ(black.frame.size, kBlackBytes);
    ASSERT_EQ(black.picture.size(), kBlackBytes);
    constexpr size_t kLuma = size_t(kBlackWidth) * kBlackHeight;
    for (size_t i = 0; i < kBlackBytes; ++i) {
        ASSERT_EQ(black.picture[i], i < kLuma ? 0 : 128) << "byte " << i;
    }
    ExpectResentStill(before, false);

    // From EventStarted on: the decoded pictures, directly, and no black one.
    ASSERT_NE(std::next(started), events.end());
    EXPECT_TRUE(IsPicture(*std::next(started), kVideoWidth, kVideoHeight));
    const std::vector<RecordedEvent> after = PictureEvents({started, events.end()});
    EXPECT_EQ(CountPictures(after, kVideoWidth, kVideoHeight), after.size());
    EXPECT_GE(after.size(), kRealPictures);
    for (const RecordedEvent& e : after) {
        EXPECT_EQ(e.frame.size, uint32_t(kVideoWidth * kVideoHeight * 3 / 2));
    }
}

// ---- Audio-only files ----

PlaybackSession::Options ShowingPictures() {
    PlaybackSession::Options options;
    options.pictureForAudio = true;
    return options;
}

// The described colours of the music note.
struct Corner {
    const char* name;
    int x, y;
    Rgb colour;
};
const Corner kNoteCorners[] = {
    {"top left", 0, 0, {41, 49, 62}},
    {"top right", kNoteWidth - 1, 0, {74, 74, 86}},
    {"bottom left", 0, kNoteHeight - 1, {37, 43, 59}},
    {"bottom right", kNoteWidth - 1, kNoteHeight - 1, {61, 67, 83}},
};
constexpr Rgb kNoteAverage = {73, 79, 94};
// The bitmap holds the description within 3 (corners) and 1 (average);
// the trip through I420 adds the chroma of the 2 x 2 block and rounding.
constexpr double kCornerTolerance = 5, kAverageTolerance = 2;

void ExpectMusicNote(const RecordedEvent& e) {
    ASSERT_EQ(e.frame.format, FrameFormatI420);
    ASSERT_EQ(e.frame.width, kNoteWidth);
    ASSERT_EQ(e.frame.height, kNoteHeight);
    ASSERT_EQ(e.frame.size, kNoteBytes);
    ASSERT_EQ(e.picture.size(), kNoteBytes);
    for (const Corner& corner : kNoteCorners) {
        ExpectNear(PixelOf(e, corner.x, corner.y), corner.colour, kCornerTolerance, corner.name);
    }
    Rgb sum{0, 0, 0};
    for (int y = 0; y < kNoteHeight; ++y) {
        for (int x = 0; x < kNoteWidth; ++x) {
            const Rgb p = PixelOf(e, x, y);
            sum.r += p.r;
            sum.g += p.g;
            sum.b += p.b;
        }
    }
    const double n = double(kNoteWidth) * kNoteHeight;
    ExpectNear({sum.r / n, sum.g / n, sum.b / n}, kNoteAverage, kAverageTolerance, "average");
}

// Nothing is pulled, so the still behind the first 1.5 s of audio stays out
// of the queue: the music note is shown, and re-sent on every 500 ms tick.
// Once the host pulls audio the still is queued and replaces the note.
TEST(AudioOnlyStill, MusicNoteUntilACoverArrivesThenTheCover) {
    PlaybackSession session("late_cover.mkv", ShowingPictures());
    session.Sink().keepPictures = true;
    ASSERT_EQ(session.Open(), 1);
    ASSERT_EQ(session.File()->IsAudioOnly(), 1);

    constexpr size_t kNoteSends = 3;
    ASSERT_TRUE(session.WaitForPictures(kNoteSends, kTimeout));
    const std::vector<RecordedEvent> notes = PictureEvents(session.Sink().Events());
    ExpectMusicNote(notes.front());
    EXPECT_EQ(CountPictures(notes, kNoteWidth, kNoteHeight), notes.size());
    ExpectResentStill(notes, true);
    EXPECT_EQ(session.Sink().Count(EventStarted), 0u);

    session.StartAudio();
    constexpr size_t kCoverSends = 2;
    auto covers = [&](const std::vector<RecordedEvent>& events) {
        return CountPictures(events, kCoverSide, kCoverSide) >= kCoverSends;
    };
    EXPECT_TRUE(session.Sink().WaitFor(covers, kTimeout));
    session.StopAudio();
    session.Close();

    const std::vector<RecordedEvent> pictures = PictureEvents(session.Sink().Events());
    auto firstCover = std::find_if(pictures.begin(), pictures.end(), [](const RecordedEvent& e) {
        return IsPicture(e, kCoverSide, kCoverSide);
    });
    ASSERT_NE(firstCover, pictures.end());
    // The note until the cover, the cover from then on.
    EXPECT_EQ(CountPictures({pictures.begin(), firstCover}, kNoteWidth, kNoteHeight),
              size_t(firstCover - pictures.begin()));
    const std::vector<RecordedEvent> coverSends(firstCover, pictures.end());
    EXPECT_EQ(CountPictures(coverSends, kCoverSide, kCoverSide), coverSends.size());
    EXPECT_EQ(firstCover->frame.size, uint32_t(kCoverSide * kCoverSide * 3 / 2));
    ExpectResentStill(coverSends, true);
    EXPECT_EQ(session.Sink().Count(EventStarted), 1u);
}

TEST(AudioOnlyStill, InstanceWithoutPicturesGetsNoneAndStartsWithItsFirstAudio) {
    PlaybackSession session("late_cover.mkv");
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    // Longer than one tick of an instance that shows pictures.
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(session.Sink().Count(EventVideoFrame), 0u);
    EXPECT_EQ(session.Sink().Count(EventStarted), 0u);

    // The first pull that returns audio sends EventStarted, on its thread.
    std::vector<uint8_t> pcm(3840);
    uint32_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (got == 0 && std::chrono::steady_clock::now() < deadline) {
        uint32_t size = uint32_t(pcm.size()), rate = 0, channels = 0;
        got = file->GetAudioData(pcm.data(), &size, &rate, &channels, 0, 0);
        if (got == 0) {
            EXPECT_EQ(session.Sink().Count(EventStarted), 0u);
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    ASSERT_GT(got, 0u);
    const std::vector<RecordedEvent> started = session.Sink().EventsWithCode(EventStarted);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front().thread, std::this_thread::get_id());

    // All the way through the file, the still included: still no picture.
    session.StartAudio();
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    session.StopAudio();
    EXPECT_EQ(session.Sink().Count(EventVideoFrame), 0u);
    EXPECT_EQ(session.Sink().Count(EventStarted), 1u);
}

// The cover comes first in the file: it is shown at once, in its own
// geometry, as FFmpeg decodes it, and sent again on every 500 ms tick.
TEST(AudioOnlyStill, CoverPictureIsShownInItsOwnGeometryAndSentAgain) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("cover.mp3"));
    ASSERT_FALSE(reference.empty());
    PlaybackSession session("cover.mp3", ShowingPictures());
    ASSERT_EQ(session.Open(), 1);
    constexpr size_t kSends = 3;
    ASSERT_TRUE(session.WaitForPictures(kSends, kTimeout));
    session.Close();

    const std::vector<RecordedEvent> pictures = PictureEvents(session.Sink().Events());
    const RecordedEvent& cover = pictures.front();
    EXPECT_EQ(cover.frame.format, FrameFormatI420);
    EXPECT_EQ(cover.frame.width, kCoverSide);
    EXPECT_EQ(cover.frame.height, kCoverSide);
    EXPECT_EQ(cover.frame.size, uint32_t(kCoverSide * kCoverSide * 3 / 2));
    EXPECT_EQ(cover.crc, reference.front().crc);
    ExpectResentStill(pictures, true);
}

// Covers as large as photos are accepted (an audio-only file is judged by
// its audio) and shown scaled down to fit 1920 x 1080, aspect kept: 5000 x 500
// becomes 1920 x 192, padded with black rows to 16:9 as every picture is.
struct BigCoverCase {
    const char* name;
    const char* clip;
    int32_t width, height;  // as shown: a picture wider than 16:9 is padded to it
};

class BigCover : public ::testing::TestWithParam<BigCoverCase> {};

TEST_P(BigCover, IsAcceptedAndShownScaledToFit) {
    const BigCoverCase& c = GetParam();
    PlaybackSession session(c.clip, ShowingPictures());
    MediaInfo info{};
    uint32_t audioOnly = 0;
    ASSERT_EQ(session.File()->GetMediaInfo(0, &audioOnly, &info), 1);
    EXPECT_EQ(audioOnly, 1u);
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.WaitForPictures(2, kTimeout));
    session.StartAudio();
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    session.Close();
    const std::vector<RecordedEvent> pictures = PictureEvents(session.Sink().Events());
    ASSERT_FALSE(pictures.empty());
    const RecordedEvent& cover = pictures.back();
    EXPECT_EQ(cover.frame.width, c.width);
    EXPECT_EQ(cover.frame.height, c.height);
    EXPECT_EQ(cover.frame.size, uint32_t(c.width * c.height * 3 / 2));
}

INSTANTIATE_TEST_SUITE_P(Clips, BigCover,
                         ::testing::Values(BigCoverCase{"Square", "cover_3000.mp3", 1080, 1080},
                                           BigCoverCase{"Wide", "cover_5000x500.mp3", 1920, 1080}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each Open makes a presentation buffer for the file's configured 160 x 160
// and starts without a still: the note is loaded into it afresh, never sent
// again from the playback before with more bytes than the buffer holds.
TEST(AudioOnlyStill, EachOpenLoadsTheNoteAfresh) {
    PlaybackSession session("late_cover.mkv", ShowingPictures());
    uint32_t firstCrc = 0;
    constexpr int kOpens = 3;
    for (int open = 0; open < kOpens; ++open) {
        SCOPED_TRACE(open);
        session.Sink().Clear();
        ASSERT_EQ(session.Open(), 1);
        ASSERT_TRUE(session.WaitForPictures(1, kTimeout));
        session.Close();
        const RecordedEvent note = PictureEvents(session.Sink().Events()).front();
        EXPECT_EQ(note.frame.width, kNoteWidth);
        EXPECT_EQ(note.frame.height, kNoteHeight);
        EXPECT_EQ(note.frame.size, kNoteBytes);
        if (open == 0) {
            firstCrc = note.crc;
        }
        EXPECT_EQ(note.crc, firstCrc);
    }
}

}  // namespace
}  // namespace vemora::test
