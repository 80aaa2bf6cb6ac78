// Styled subtitles as libass draws them: a script beside the media and an
// ASS track carrying a font of its own, each picture compared with what
// FFmpeg's subtitles filter (libass) draws over the same decode, for the
// picture's own time (a fade and a move change from picture to picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/Paths.h"
#include "support/PlaybackSession.h"
#include "support/ReferenceDecoder.h"

namespace vemora::test {
namespace {

using std::chrono::seconds;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr size_t kPictureBytes = size_t{kWidth} * kHeight * 3 / 2;
// The pictures the reference holds, in its order.
constexpr int kReferencePictures[] = {6, 20, 37, 62};
constexpr double kFrameMs = 40.0;
constexpr double kMinSsim = 0.98;

// The mean SSIM of the luma over 8x8 blocks of the box where the reference
// differs from the plain decode (the subtitles' region); 1 for no region.
double RegionSsim(const uint8_t* shown, const uint8_t* reference, const uint8_t* plain) {
    int top = kHeight, bottom = -1, left = kWidth, right = -1;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            if (reference[i] != plain[i]) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    if (bottom < 0) {
        return 1.0;
    }
    constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
    constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0.0;
    int blocks = 0;
    for (int by = top; by + 8 <= bottom + 1 || by == top; by += 8) {
        for (int bx = left; bx + 8 <= right + 1 || bx == left; bx += 8) {
            double ma = 0, mb = 0, va = 0, vb = 0, cov = 0;
            int n = 0;
            for (int y = by; y < std::min(by + 8, kHeight); ++y) {
                for (int x = bx; x < std::min(bx + 8, kWidth); ++x) {
                    const size_t i = static_cast<size_t>(y) * kWidth + x;
                    ma += shown[i];
                    mb += reference[i];
                    ++n;
                }
            }
            ma /= n;
            mb /= n;
            for (int y = by; y < std::min(by + 8, kHeight); ++y) {
                for (int x = bx; x < std::min(bx + 8, kWidth); ++x) {
                    const size_t i = static_cast<size_t>(y) * kWidth + x;
                    va += (shown[i] - ma) * (shown[i] - ma);
                    vb += (reference[i] - mb) * (reference[i] - mb);
                    cov += (shown[i] - ma) * (reference[i] - mb);
                }
            }
            va /= n;
            vb /= n;
            cov /= n;
            sum += ((2 * ma * mb + kC1) * (2 * cov + kC2)) /
                   ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
            ++blocks;
        }
    }
    return sum / blocks;
}

struct StyledCase {
    const char* clip;
    const char* reference;
};

class StyledSubtitles : public ::testing::TestWithParam<StyledCase> {};

TEST_P(StyledSubtitles, PicturesMatchLibassOverTheSameDecode) {
    const StyledCase c = GetParam();
    std::ifstream in(MediaPath(c.reference), std::ios::binary);
    const std::vector<uint8_t> reference{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(reference.size(), kPictureBytes * std::size(kReferencePictures));
    const std::vector<ReferenceFrame> plain = DecodeReferenceFrames(MediaPath(c.clip), true);
    ASSERT_GT(plain.size(), 62u);

    // Every picture shown, by its time.
    std::mutex lock;
    std::map<int64_t, std::vector<uint8_t>> shown;
    PlaybackSession session(c.clip);
    IMediaFile* file = session.File();
    session.Sink().keepPictures = true;
    session.Sink().onEvent = [&](const RecordedEvent& e) {
        if (e.code != EventVideoFrame || e.picture.size() != kPictureBytes) {
            return;
        }
        int64_t ms = -1;
        file->Command(CommandGetPicturePts, reinterpret_cast<uintptr_t>(&ms), 0, 0, 0);
        std::lock_guard<std::mutex> guard(lock);
        shown.emplace(ms, e.picture);
    };
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, std::chrono::milliseconds(60000)));
    session.StopAudio();
    session.Close();
    session.Sink().onEvent = nullptr;

    // Picture n shows n frames after the first (whose time carries the
    // container's offsets).
    ASSERT_FALSE(shown.empty());
    const int64_t first = shown.begin()->first;
    for (size_t k = 0; k < std::size(kReferencePictures); ++k) {
        const int n = kReferencePictures[k];
        const int64_t ms = first + static_cast<int64_t>(std::llround(n * kFrameMs));
        SCOPED_TRACE(testing::Message() << "picture " << n);
        const auto found = shown.find(ms);
        ASSERT_NE(found, shown.end());
        const uint8_t* expected = reference.data() + k * kPictureBytes;
        EXPECT_GE(RegionSsim(found->second.data(), expected, plain[n].picture.data()), kMinSsim);
        // Something is drawn: the reference differs from the plain decode.
        EXPECT_FALSE(
            std::equal(expected, expected + size_t{kWidth} * kHeight, plain[n].picture.data()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, StyledSubtitles,
                         ::testing::Values(StyledCase{"libass_external.mp4",
                                                      "libass_external_ref.yuv"},
                                           StyledCase{"libass_track.mkv", "libass_track_ref.yuv"}),
                         [](const auto& info) {
                             std::string name = info.param.clip;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace vemora::test
