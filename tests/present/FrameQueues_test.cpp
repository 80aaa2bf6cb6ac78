#include "present/FrameQueues.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <mutex>
#include <vector>

#include "demux/DemuxerInterface.h"
#include "present/BackPressure.h"
#include "present/Letterbox.h"
#include "present/SubtitleBlend.h"

namespace vemora {
namespace {

// A real overlay with one rect, so that releasing it frees its blocks (the
// sanitizer builds see a missed or a double release).
SubtitleOverlay* NewOverlay(double pts, uint32_t endMs = 0) {
    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    if (item == nullptr || !AllocateSubtitleRects(item.get(), 1)) {
        return nullptr;
    }
    item->pts = pts;
    item->sub.end_display_time = endMs;
    return item.release();
}

// An I420 picture whose Y plane is 200, U 50 and V 220, so that every plane
// is told apart from the black bars (Y 0, U and V 0x80).
constexpr uint8_t kY = 200, kU = 50, kV = 220;
std::vector<uint8_t> Picture(int w, int h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    const size_t luma = static_cast<size_t>(w) * h;
    std::memset(p.data(), kY, luma);
    std::memset(p.data() + luma, kU, luma / 4);
    std::memset(p.data() + luma + luma / 4, kV, luma / 4);
    return p;
}

class FrameQueuesTest : public ::testing::Test {
protected:
    void PushPicture(int w, int h, double pts = 0.0) {
        std::vector<uint8_t> p = Picture(w, h);
        ASSERT_EQ(queues.video.PushCopy(p.data(), p.size(), w, h, pts), p.size());
    }
    // `ms` milliseconds of 44.1 kHz stereo PCM whose bytes are all `fill`.
    void PushAudio(int ms, double pts, uint8_t fill = 1, int rate = 44100) {
        std::vector<uint8_t> pcm(static_cast<size_t>(rate) * ms / 1000 * 2 * 2, fill);
        ASSERT_EQ(queues.audio.Append(pcm.data(), pcm.size(), rate, 2, pts), pcm.size());
    }

    FrameQueues queues;
};

// --- Presentation geometry ---

struct GeometryCase {
    int width, height, padded;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

class PaddedHeightTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(PaddedHeightTest, PadsWidePicturesTo16By9AndNearlySquareOnesTo4By3) {
    const GeometryCase c = GetParam();
    EXPECT_EQ(PaddedHeight(c.width, c.height), c.padded);
    FrameQueues queues;
    EXPECT_EQ(queues.video.ConfigureCanvas(c.width, c.height), c.padded);
    // A canvas exists exactly when the height was padded.
    EXPECT_EQ(queues.video.CanvasWidthForTesting(), c.padded != c.height ? c.width : 0);
    EXPECT_EQ(queues.video.CanvasHeightForTesting(), c.padded != c.height ? c.padded : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PaddedHeightTest,
                         ::testing::Values(GeometryCase{640, 240, 360}, GeometryCase{720, 480, 540},
                                           GeometryCase{500, 250, 280}, GeometryCase{640, 480, 480},
                                           GeometryCase{640, 360, 360}, GeometryCase{854, 480, 480},
                                           GeometryCase{0, 0, 0}));

struct LetterboxCase {
    int width, height, padded, rowsAbove;
};

void PrintTo(const LetterboxCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

class LetterboxTest : public FrameQueuesTest,
                      public ::testing::WithParamInterface<LetterboxCase> {};

TEST_P(LetterboxTest, BarsAreBlackAndThePictureSitsAtItsRow) {
    const LetterboxCase c = GetParam();
    ASSERT_EQ(queues.video.ConfigureCanvas(c.width, c.height), c.padded);
    PushPicture(c.width, c.height, 1.5);
    // The presentation buffer as the clock sizes it.
    std::vector<uint8_t> dest(static_cast<size_t>(c.width + 1) * (c.padded + 1) * 3 / 2, 0xEE);
    int32_t w = 0, h = 0;
    double pts = 0;
    const uint32_t n = queues.video.Pop(dest.data(), dest.size(), &w, &h, &pts);
    ASSERT_EQ(n, static_cast<uint32_t>(c.width * c.padded * 3 / 2));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.padded);
    EXPECT_DOUBLE_EQ(pts, 1.5);

    const int W = c.width, H = c.padded;
    for (int row = 0; row < H; ++row) {
        const bool picture = row >= c.rowsAbove && row < c.rowsAbove + c.height;
        ASSERT_EQ(dest[static_cast<size_t>(row) * W], picture ? kY : 0) << "luma row " << row;
        ASSERT_EQ(dest[static_cast<size_t>(row) * W + W - 1], picture ? kY : 0);
    }
    const size_t uStart = static_cast<size_t>(W) * H, vStart = uStart + uStart / 4;
    for (int row = 0; row < H / 2; ++row) {
        const bool picture = row >= c.rowsAbove / 2 && row < (c.rowsAbove + c.height) / 2;
        ASSERT_EQ(dest[uStart + static_cast<size_t>(row) * W / 2], picture ? kU : 0x80)
            << "U row " << row;
        ASSERT_EQ(dest[vStart + static_cast<size_t>(row) * W / 2], picture ? kV : 0x80)
            << "V row " << row;
    }
    // Beyond the picture the buffer reads as zero.
    for (size_t i = n; i < dest.size(); ++i) {
        ASSERT_EQ(dest[i], 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LetterboxTest,
                         ::testing::Values(LetterboxCase{640, 240, 360, 60},
                                           LetterboxCase{500, 250, 280, 14},
                                           LetterboxCase{720, 480, 540, 30}));

// The canvas a letterboxed picture should come out as, byte for byte: black
// luma bars, neutral chroma bars, the picture's planes `top` rows down.
std::vector<uint8_t> ExpectedCanvas(int w, int h, int padded, int top) {
    const size_t W = w, H = padded, luma = W * h;
    std::vector<uint8_t> canvas(W * H * 3 / 2, 0x80);
    std::memset(canvas.data(), 0, W * H);
    const std::vector<uint8_t> p = Picture(w, h);
    std::memcpy(canvas.data() + top * W, p.data(), luma);
    std::memcpy(canvas.data() + W * H + top * W / 4, p.data() + luma, luma / 4);
    std::memcpy(canvas.data() + W * H * 5 / 4 + top * W / 4, p.data() + luma * 5 / 4, luma / 4);
    return canvas;
}

// The presentation buffer keeps the last picture, and a subtitle may have been
// drawn over its bars; the next letterboxed picture brings back black bars,
// also when it is of another height that pads to the same canvas.
TEST_F(FrameQueuesTest, EveryLetterboxedPictureComesWithFreshBars) {
    ASSERT_EQ(queues.video.ConfigureCanvas(640, 240), 360);
    std::vector<uint8_t> dest(641 * 361 * 3 / 2);
    int32_t w = 0, h = 0;
    double pts = 0;

    PushPicture(640, 240);
    const uint32_t n = queues.video.Pop(dest.data(), dest.size(), &w, &h, &pts);
    ASSERT_EQ(n, 640u * 360 * 3 / 2);
    std::vector<uint8_t> expected = ExpectedCanvas(640, 240, 360, 60);
    ASSERT_EQ(std::memcmp(dest.data(), expected.data(), n), 0);

    std::memset(dest.data(), 0x5A, dest.size());  // drawn over, bars and all
    PushPicture(640, 240);
    ASSERT_EQ(queues.video.Pop(dest.data(), dest.size(), &w, &h, &pts), n);
    EXPECT_EQ(std::memcmp(dest.data(), expected.data(), n), 0);

    // 640x200 pads to 360 as well; it sits 80 rows down, and none of the
    // previous picture's rows stay above or below it.
    PushPicture(640, 200);
    ASSERT_EQ(queues.video.Pop(dest.data(), dest.size(), &w, &h, &pts), n);
    EXPECT_EQ(h, 360);
    expected = ExpectedCanvas(640, 200, 360, 80);
    EXPECT_EQ(std::memcmp(dest.data(), expected.data(), n), 0);
}

TEST_F(FrameQueuesTest, PictureOfAnotherSizeIsNeverWrittenPastItsBuffers) {
    ASSERT_EQ(queues.video.ConfigureCanvas(640, 240), 360);
    const size_t destSize = 641 * 361 * 3 / 2;
    std::vector<uint8_t> dest(destSize + 64, 0xEE);  // guard bytes after destSize
    int32_t w = 0, h = 0;
    double pts = 0;

    // Smaller and of another shape: delivered unpadded.
    PushPicture(320, 240);
    EXPECT_EQ(queues.video.Pop(dest.data(), destSize, &w, &h, &pts), 320u * 240 * 3 / 2);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    // Larger than the presentation buffer: dropped, its buffer back in the pool.
    PushPicture(1280, 720);
    EXPECT_EQ(queues.video.Pop(dest.data(), destSize, &w, &h, &pts), 0u);
    EXPECT_EQ(queues.video.Pool().InUseCountForTesting(), 0u);
    for (size_t i = destSize; i < dest.size(); ++i) {
        ASSERT_EQ(dest[i], 0xEE);
    }

    // A record that states fewer bytes than its geometry needs is not read.
    std::vector<uint8_t> small(100, 1);
    queues.video.PushCopy(small.data(), small.size(), 640, 240, 0.0);
    EXPECT_EQ(queues.video.Pop(dest.data(), destSize, &w, &h, &pts), 0u);
    EXPECT_EQ(queues.video.QueuedPictures(), 0u);
}

TEST_F(FrameQueuesTest, PopAndPeekNeedAPictureAndABuffer) {
    int32_t w = 0, h = 0;
    double pts = 0;
    std::vector<uint8_t> dest(460800);
    EXPECT_EQ(queues.video.Pop(dest.data(), dest.size(), &w, &h, &pts), 0u);
    VideoFrame peeked;
    EXPECT_FALSE(queues.video.Peek(&peeked));

    PushPicture(640, 480, 2.5);
    EXPECT_EQ(queues.video.Pop(nullptr, dest.size(), &w, &h, &pts), 0u);
    EXPECT_EQ(queues.video.Pop(dest.data(), 0, &w, &h, &pts), 0u);
    ASSERT_TRUE(queues.video.Peek(&peeked));
    EXPECT_DOUBLE_EQ(peeked.pts, 2.5);
    EXPECT_EQ(queues.video.QueuedPictures(), 1u);
    EXPECT_EQ(queues.video.QueuedBytes(), 460800u);
    EXPECT_EQ(queues.video.Received(), 1u);

    // Without a canvas the picture is copied as it is.
    EXPECT_EQ(queues.video.Pop(dest.data(), dest.size(), &w, &h, &pts), 460800u);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(dest[0], kY);
    EXPECT_EQ(queues.video.QueuedBytes(), 0u);

    // A null or empty picture is acknowledged and not queued.
    EXPECT_EQ(queues.video.PushCopy(nullptr, 10, 4, 4, 0.0), 10u);
    EXPECT_EQ(queues.video.QueuedPictures(), 0u);
    EXPECT_EQ(queues.video.Received(), 1u);
}

// A picture without a decoder frame (the scaler's output) is packed into a
// pool buffer as it is queued, and that buffer is what is later popped.
TEST_F(FrameQueuesTest, PicturePackedOnArrivalIsQueuedAsItWasPacked) {
    const uint8_t value = 0x3C;
    std::vector<uint8_t> planes(96, value);
    DecodedPicture picture;
    picture.data[0] = planes.data();
    picture.data[1] = planes.data() + 64;
    picture.data[2] = planes.data() + 80;
    picture.linesize[0] = 8;
    picture.linesize[1] = 4;
    picture.linesize[2] = 4;
    picture.width = 8;
    picture.height = 8;
    EXPECT_EQ(queues.video.PushPicture(picture, 96, 1.25, 0), 96u);
    EXPECT_EQ(queues.video.QueuedPictures(), 1u);
    EXPECT_EQ(queues.video.QueuedBytes(), 96u);
    EXPECT_EQ(queues.video.Received(), 1u);

    std::vector<uint8_t> dest(96);
    int32_t w = 0, h = 0;
    double pts = 0;
    ASSERT_EQ(queues.video.Pop(dest.data(), dest.size(), &w, &h, &pts), 96u);
    EXPECT_EQ(dest, std::vector<uint8_t>(96, value));
    EXPECT_DOUBLE_EQ(pts, 1.25);
    EXPECT_EQ(queues.video.Pool().InUseCountForTesting(), 0u);

    // Nothing to pack: acknowledged, nothing queued or counted.
    EXPECT_EQ(queues.video.PushPicture(picture, 0, 0.0, 0), 0u);
    EXPECT_EQ(queues.video.QueuedPictures(), 0u);
    EXPECT_EQ(queues.video.Received(), 1u);
}

// --- Audio: the exact 20 ms cut ---

TEST_F(FrameQueuesTest, TakesExactly20MsAndReportsTheTimeOfTheLastRecordTouched) {
    PushAudio(30, 1.0, 1);
    PushAudio(30, 1.03, 2);
    const uint32_t block = 44100 / 50 * 2 * 2;  // 3528
    const uint32_t half = block / 2;            // 10 ms
    std::vector<uint8_t> dest(3840);
    uint32_t size = 0, rate = 0, channels = 0;
    double pts = -1;

    ASSERT_EQ(queues.audio.TakeBlock(dest.data(), dest.size(), &size, &rate, &channels, &pts),
              block);
    EXPECT_EQ(size, block);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(channels, 2u);
    EXPECT_DOUBLE_EQ(pts, 1.0);
    EXPECT_EQ(dest[block - 1], 1);

    // 10 ms of the first record (its time advanced by 0.02) and 10 ms of the second.
    ASSERT_EQ(queues.audio.TakeBlock(dest.data(), dest.size(), &size, &rate, &channels, &pts),
              block);
    EXPECT_DOUBLE_EQ(pts, 1.03);
    EXPECT_EQ(dest[half - 1], 1);
    EXPECT_EQ(dest[half], 2);

    // The second record's remaining 20 ms, taken whole; its time did not move.
    ASSERT_EQ(queues.audio.TakeBlock(dest.data(), dest.size(), &size, &rate, &channels, &pts),
              block);
    EXPECT_DOUBLE_EQ(pts, 1.03);
    EXPECT_EQ(queues.audio.QueuedBytes(), 0u);
    EXPECT_EQ(queues.audio.TakeBlock(dest.data(), dest.size(), &size, &rate, &channels, &pts), 0u);
}

TEST_F(FrameQueuesTest, LessThan20MsWaitsForMoreAndASmallBufferTakesNothing) {
    std::vector<uint8_t> dest(3840);
    uint32_t size = 0, rate = 0, channels = 0;
    double pts = 0;

    PushAudio(30, 0.0);
    // A host buffer smaller than one block: nothing is taken.
    EXPECT_EQ(queues.audio.TakeBlock(dest.data(), 1000, &size, &rate, &channels, &pts), 0u);
    EXPECT_EQ(queues.audio.QueuedBlocks(), 1u);
    // Missing outputs take nothing.
    EXPECT_EQ(queues.audio.TakeBlock(dest.data(), 3840, nullptr, &rate, &channels, &pts), 0u);
    EXPECT_EQ(queues.audio.TakeBlock(nullptr, 3840, &size, &rate, &channels, &pts), 0u);
    EXPECT_EQ(queues.audio.QueuedBlocks(), 1u);

    queues.FlushQueues(false);
    // 10 ms: nothing to take yet, and nothing lost; with the next 10 ms it
    // makes one whole block.
    PushAudio(10, 0.0, 1);
    EXPECT_EQ(queues.audio.TakeBlock(dest.data(), dest.size(), &size, &rate, &channels, &pts), 0u);
    EXPECT_EQ(queues.audio.QueuedBlocks(), 1u);
    PushAudio(10, 0.01, 2);
    const uint32_t block = 44100 / 50 * 2 * 2;
    ASSERT_EQ(queues.audio.TakeBlock(dest.data(), dest.size(), &size, &rate, &channels, &pts),
              block);
    EXPECT_EQ(dest[block / 2 - 1], 1);
    EXPECT_EQ(dest[block / 2], 2);
    // At the end of the input a remainder under one block counts as drained
    // and goes.
    PushAudio(10, 0.02);
    EXPECT_TRUE(queues.IsEmpty());
    EXPECT_EQ(queues.audio.QueuedBlocks(), 1u);
    EXPECT_TRUE(queues.IsDrained());
    EXPECT_EQ(queues.audio.QueuedBlocks(), 0u);
    EXPECT_EQ(queues.audio.QueuedBytes(), 0u);

    // A record of a rate below 50 Hz has no 20 ms block: it is dropped, not stuck.
    std::vector<uint8_t> pcm(64, 0);
    queues.audio.Append(pcm.data(), pcm.size(), 40, 2, 0.0);
    EXPECT_EQ(queues.audio.TakeBlock(dest.data(), dest.size(), &size, &rate, &channels, &pts), 0u);
    EXPECT_TRUE(queues.IsDrained());
}

TEST_F(FrameQueuesTest, DiscardAudioRefusesAudioUntilCleared) {
    PushAudio(40, 0.0);
    queues.audio.Discard();
    EXPECT_EQ(queues.audio.QueuedBytes(), 0u);
    PushAudio(40, 0.04);  // acknowledged but dropped
    EXPECT_EQ(queues.audio.QueuedBlocks(), 0u);
    // The pull that clears the refusal learns that it was refused.
    EXPECT_TRUE(queues.audio.ClearRefused());
    EXPECT_FALSE(queues.audio.ClearRefused());
    PushAudio(40, 0.08);
    EXPECT_EQ(queues.audio.QueuedBlocks(), 1u);
}

// --- Back-pressure ---

struct AcceptCase {
    const char* name;
    bool audioOnly, videoOnly;
    int pictures, audioBlocks;
    int32_t hint;
    bool accepted;
};

TEST_F(FrameQueuesTest, CanAcceptFramesThresholds) {
    const int32_t kVideo = PacketHintVideo;
    const int32_t kAudio = PacketHintAudio;
    const AcceptCase cases[] = {
        {"7 pictures, 3 audio", false, false, 7, 3, kVideo, true},
        {"7 pictures, 7 audio", false, false, 7, 7, kVideo, false},
        {"6 pictures, 7 audio", false, false, 6, 7, kVideo, true},
        {"video-only, 7 pictures", false, true, 7, 0, kVideo, false},
        {"video-only, 6 pictures", false, true, 6, 0, kVideo, true},
        {"audio packet, 7 and 7", false, false, 7, 7, kAudio, true},
        {"audio-only, 50 blocks", true, false, 0, 50, kAudio, true},
        {"audio-only, 51 blocks", true, false, 0, 51, kAudio, false},
        {"audio-only, 9 pictures", true, false, 9, 3, kVideo, true},
        // No audio queued (a host that takes it as it comes): about one
        // second of pictures, the default rate being 30.
        {"30 pictures, no audio", false, false, 30, 0, kVideo, true},
        {"31 pictures, no audio", false, false, 31, 0, kVideo, false},
        {"31 pictures, 1 audio", false, false, 31, 1, kVideo, true},
        {"audio packet, 31 pictures, no audio", false, false, 31, 0, kAudio, true},
    };
    std::vector<uint8_t> picture = Picture(16, 16);
    std::vector<uint8_t> pcm(3528, 0);
    for (const AcceptCase& c : cases) {
        queues.FlushQueues(false);
        for (int i = 0; i < c.pictures; ++i) {
            queues.video.PushCopy(picture.data(), picture.size(), 16, 16, 0.0);
        }
        for (int i = 0; i < c.audioBlocks; ++i) {
            queues.audio.Append(pcm.data(), pcm.size(), 44100, 2, 0.0);
        }
        EXPECT_EQ(queues.CanAcceptFrames(c.audioOnly, c.videoOnly, c.hint), c.accepted) << c.name;
    }
}

TEST_F(FrameQueuesTest, PicturesWithoutAudioAreBoundedByAboutOneSecond) {
    std::vector<uint8_t> picture = Picture(16, 16);
    struct Case {
        double rate;
        int accepted;  // pictures queued that still leave room
    };
    const Case cases[] = {{25.0, 25}, {60.0, 60}, {30000.0 / 1001.0, 30}, {2.0, 6}, {0.0, 30}};
    for (const Case& c : cases) {
        queues.FlushQueues(false);
        queues.SetPictureRate(c.rate);
        for (int i = 0; i < c.accepted; ++i) {
            queues.video.PushCopy(picture.data(), picture.size(), 16, 16, 0.0);
        }
        EXPECT_TRUE(queues.CanAcceptFrames(false, false, PacketHintVideo)) << c.rate;
        queues.video.PushCopy(picture.data(), picture.size(), 16, 16, 0.0);
        EXPECT_FALSE(queues.CanAcceptFrames(false, false, PacketHintVideo)) << c.rate;
    }
}

// The picture left in front is the latest one the clock has reached: every
// older one goes, the last queued picture never does.
TEST_F(FrameQueuesTest, LatePicturesAreDroppedUpToTheOneDue) {
    struct Case {
        double clock;
        size_t dropped;
        double front;
    };
    const Case cases[] = {
        {0.00, 0, 0.10}, {0.15, 0, 0.10}, {0.20, 1, 0.20},
        {0.35, 2, 0.30}, {0.40, 3, 0.40}, {9.00, 3, 0.40},
    };
    for (const Case& c : cases) {
        queues.FlushQueues(false);
        for (double pts : {0.10, 0.20, 0.30, 0.40}) {
            PushPicture(16, 16, pts);
        }
        const uint32_t bytesBefore = queues.video.QueuedBytes();
        EXPECT_EQ(queues.video.DropLate(c.clock), c.dropped) << c.clock;
        VideoFrame front;
        ASSERT_TRUE(queues.video.Peek(&front));
        EXPECT_DOUBLE_EQ(front.pts, c.front) << c.clock;
        EXPECT_EQ(queues.video.QueuedPictures(), 4 - c.dropped);
        EXPECT_EQ(queues.video.QueuedBytes(), bytesBefore - c.dropped * front.size);
    }
}

TEST_F(FrameQueuesTest, RefusedAudioCountsAsFull) {
    std::vector<uint8_t> picture = Picture(16, 16);
    for (int i = 0; i < 7; ++i) {
        queues.video.PushCopy(picture.data(), picture.size(), 16, 16, 0.0);
    }
    EXPECT_TRUE(queues.CanAcceptFrames(false, false, PacketHintVideo));
    EXPECT_TRUE(queues.CanAcceptFrames(true, false, PacketHintAudio));
    queues.audio.Discard();
    EXPECT_FALSE(queues.CanAcceptFrames(false, false, PacketHintVideo));
    EXPECT_TRUE(queues.CanAcceptFrames(false, false, PacketHintAudio));
    EXPECT_FALSE(queues.CanAcceptFrames(true, false, PacketHintAudio));
    queues.audio.ClearRefused();
    EXPECT_TRUE(queues.CanAcceptFrames(false, false, PacketHintVideo));
    EXPECT_TRUE(queues.CanAcceptFrames(true, false, PacketHintAudio));
}

TEST_F(FrameQueuesTest, ByteLimitHoldsVideoAndAudioOfAFileWithVideo) {
    // Two pictures of 3840 x 2160 and audio beyond 0x5000000 bytes in all.
    std::vector<uint8_t> big(0x2000000, 0);
    queues.video.PushCopy(big.data(), big.size(), 4096, 5461, 0.0);
    queues.video.PushCopy(big.data(), big.size(), 4096, 5461, 0.0);
    EXPECT_TRUE(queues.CanAcceptFrames(false, false, PacketHintAudio));
    queues.audio.Append(big.data(), 0x1000001, 44100, 2, 0.0);
    EXPECT_FALSE(queues.CanAcceptFrames(false, false, PacketHintVideo));
    EXPECT_FALSE(queues.CanAcceptFrames(false, false, PacketHintAudio));
    EXPECT_TRUE(queues.CanAcceptFrames(true, false, PacketHintAudio));
}

// --- Subtitle overlays ---

TEST_F(FrameQueuesTest, SubtitleRoomIsFiveAndDrainReleasesOverlays) {
    for (int i = 0; i < 5; ++i) {
        queues.overlays.Push(NewOverlay(i));
    }
    EXPECT_TRUE(queues.overlays.HasRoom());
    queues.overlays.Push(NewOverlay(5));
    EXPECT_FALSE(queues.overlays.HasRoom());
    queues.overlays.Push(nullptr);
    EXPECT_EQ(queues.overlays.Count(), 6u);

    // Not drained while audio waits; drained (and the overlays released) after.
    PushAudio(20, 0.0);
    EXPECT_FALSE(queues.IsDrained());
    EXPECT_EQ(queues.overlays.Count(), 6u);
    queues.FlushQueues(false);
    EXPECT_EQ(queues.overlays.Count(), 0u);
    queues.overlays.Push(NewOverlay(6));
    EXPECT_TRUE(queues.IsDrained());
    EXPECT_EQ(queues.overlays.Count(), 0u);
    // What is still listed when the queues go is released with them.
    queues.overlays.Push(NewOverlay(7));
}

// Items on screen do not count towards the five waiting: a long entry at the
// front leaves room for the lines that come while it shows, up to the bound
// on the whole list.
TEST_F(FrameQueuesTest, SubtitleRoomCountsOnlyTheItemsWaitingForTheirTime) {
    constexpr uint32_t kLong = 100000;
    for (int i = 0; i < 6; ++i) {
        queues.overlays.Push(NewOverlay(i, kLong));
    }
    EXPECT_FALSE(queues.overlays.HasRoom());
    std::vector<SubtitleOverlay*> current;
    auto blendAt = [&](double t) {
        std::lock_guard<std::mutex> lock(queues.overlays.Lock());
        CurrentSubtitles(queues.overlays.Items(), 64, 64, t, &current);
    };
    blendAt(0.0);  // the first is on screen
    EXPECT_TRUE(queues.overlays.HasRoom());
    queues.overlays.Push(NewOverlay(6, kLong));
    EXPECT_FALSE(queues.overlays.HasRoom());

    // Everything on screen: room until the list holds kMaxListedOverlays.
    blendAt(10.0);
    size_t listed = queues.overlays.Count();
    while (queues.overlays.HasRoom()) {
        ASSERT_LT(listed, kMaxListedOverlays);
        queues.overlays.Push(NewOverlay(0, kLong));
        blendAt(10.0);
        listed = queues.overlays.Count();
    }
    EXPECT_EQ(listed, kMaxListedOverlays);
    // A flush empties it, and the items of the new position count again.
    queues.FlushQueues(false);
    for (int i = 0; i < 6; ++i) {
        queues.overlays.Push(NewOverlay(20 + i, kLong));
    }
    EXPECT_FALSE(queues.overlays.HasRoom());
    // One made for a later seek and shown already is kept by that seek's
    // flush, and waits for the new position's pictures again.
    SubtitleOverlay* next = NewOverlay(20, kLong);
    next->seek = 1;
    queues.overlays.Push(next);
    blendAt(20.0);
    ASSERT_TRUE(next->shown);
    queues.overlays.FlushBefore(1);
    ASSERT_EQ(queues.overlays.Count(), 1u);
    EXPECT_FALSE(next->shown);
}

TEST_F(FrameQueuesTest, FlushKeepsTheCoverPictureOfAnAudioOnlyFile) {
    PushPicture(64, 64);
    PushAudio(40, 0.0);
    queues.FlushQueues(true);
    EXPECT_EQ(queues.video.QueuedPictures(), 1u);
    EXPECT_EQ(queues.audio.QueuedBlocks(), 0u);
    queues.FlushQueues(false);
    EXPECT_EQ(queues.video.QueuedPictures(), 0u);
    EXPECT_EQ(queues.video.QueuedBytes(), 0u);
    EXPECT_EQ(queues.video.Pool().InUseCountForTesting(), 0u);
}

// --- The buffer pool ---

TEST(FrameBufferPool, ReusesTheOldestFreeBufferFirst) {
    FrameBufferPool pool;
    uint8_t* a = pool.Acquire(1000);
    uint8_t* b = pool.Acquire(1000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    uint8_t* const firstA = a;
    uint8_t* const firstB = b;
    std::memset(a, 7, 1000);
    pool.Release(a);
    pool.Release(b);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(pool.FreeCount(), 2u);

    // The oldest free buffer comes back, shrunk without losing its memory,
    // with its first and last byte zero.
    uint8_t* c = pool.Acquire(500);
    EXPECT_EQ(c, firstA);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[499], 0);
    EXPECT_EQ(c[1], 7);
    EXPECT_EQ(pool.Acquire(1000), firstB);
    // Growing again zero-fills what the shrink gave up.
    pool.Release(c);
    uint8_t* d = pool.Acquire(1000);
    EXPECT_EQ(d[1], 7);
    EXPECT_EQ(d[500], 0);
    EXPECT_EQ(d[998], 0);
    EXPECT_EQ(pool.InUseCountForTesting(), 2u);
}

TEST(FrameBufferPool, ReleaseOfAForeignPointerChangesNothing) {
    FrameBufferPool pool;
    uint8_t* mine = pool.Acquire(64);
    uint8_t foreign[64];
    uint8_t* p = foreign;
    pool.Release(p);
    EXPECT_EQ(p, foreign);
    uint8_t* none = nullptr;
    pool.Release(none);
    EXPECT_EQ(pool.InUseCountForTesting(), 1u);
    EXPECT_EQ(pool.FreeCount(), 0u);
    EXPECT_EQ(pool.Acquire(0), nullptr);
    pool.Release(mine);
    EXPECT_EQ(pool.FreeCount(), 1u);
}

}  // namespace
}  // namespace vemora
