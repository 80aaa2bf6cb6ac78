// How vemora-play shows a picture the file describes: turned upright, at its
// display shape, in its colours, and an audio file with the engine's music
// note; judged on screenshots against ffmpeg's own rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "PlayerHarness.h"
#include "WindowHarness.h"
#include "support/Paths.h"

namespace vemora::test {
namespace {

struct ShapeCase {
    const char* name;
    const char* clip;
    int width;  // the window: the picture's display shape
    int height;
    bool windowManager = false;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerDisplayShape : public PlayerWindow, public ::testing::WithParamInterface<ShapeCase> {};

// The window has the picture's display shape and shows the frame as ffmpeg
// shows it: upright, unsqueezed.
TEST_P(PlayerDisplayShape, ShowsThePictureAsTheFileDescribesIt) {
    WindowManager wm;
    if (GetParam().windowManager) {
        std::string error;
        ASSERT_TRUE(wm.Start(x_.display(), &error)) << error;
    }
    const std::string clip = PlayerMedia(GetParam().clip);
    const std::string dir = ScratchDir(std::string("window-shape-") + GetParam().name);
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunPlayer({"--events", events, "--script",
                   "1:pause 1.4:screenshot=" + dir + "/shot.png 1.6:quit", clip},
                  Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shots = WithAction(ReadLines(events), "screenshot");
    ASSERT_EQ(shots.size(), 1u);
    const int w = GetParam().width;
    const int h = GetParam().height;
    EXPECT_EQ(JsonNumber(shots[0], "width"), w) << shots[0];
    EXPECT_EQ(JsonNumber(shots[0], "height"), h) << shots[0];
    ASSERT_EQ(JsonNumbers(shots[0], "picture_rect"),
              (std::vector<double>{0, 0, double(w), double(h)}));
    const int picture = int(JsonNumber(shots[0], "picture"));
    ASSERT_GE(picture, 1);
    Rgb shot;
    Rgb ref;
    std::string error;
    ASSERT_TRUE(ReadPng(dir + "/shot.png", &shot, &error)) << error;
    // The frame shown, by its time (the clips have 25 pictures a second).
    const double shownMs = JsonNumber(shots[0], "picture_pts_ms");
    const int frame = shownMs >= 0 ? int(std::lround(shownMs * 25 / 1000)) : picture - 1;
    ASSERT_TRUE(DecodeFrameRgb(clip, frame, w, h, &ref, &error)) << error;
    const std::vector<double> osd = JsonNumbers(shots[0], "osd_rect");
    ASSERT_EQ(osd.size(), 4u);
    double diff = 0;
    int n = 0;
    for (int y = 0; y < h - 20; ++y) {  // the bar along the bottom left out
        for (int x = 0; x < w; ++x) {
            if (x < osd[0] + osd[2] + 4 && y < osd[1] + osd[3] + 4) {
                continue;  // the paused display's box
            }
            for (int c = 0; c < 3; ++c) {
                diff += std::abs(int(shot.at(x, y)[c]) - int(ref.at(x, y)[c]));
            }
            ++n;
        }
    }
    EXPECT_LT(diff / (3.0 * n), 12) << "the window does not show the frame as ffmpeg does";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerDisplayShape,
    ::testing::Values(ShapeCase{"Rotated90", "rotate-90.mp4", 360, 640},
                      ShapeCase{"Anamorphic", "sar.mkv", 1024, 576},
                      ShapeCase{"Rotated90UnderOpenbox", "rotate-90.mp4", 360, 640, true},
                      ShapeCase{"AnamorphicUnderOpenbox", "sar.mkv", 1024, 576, true}),
    [](const auto& info) { return info.param.name; });

struct ColourCase {
    const char* name;
    const char* clip;
    const char* range;  // ffmpeg's name of the clip's range
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerColours : public PlayerWindow, public ::testing::WithParamInterface<ColourCase> {};

// HD colours: the red bar of BT.709 colour bars as ffmpeg converts it with
// the BT.709 matrix and the clip's range, within 4 per channel (the BT.601
// matrix is off by about 20 in red).
TEST_P(PlayerColours, ShowAsTheMatrixAndRangeSay) {
    const std::string clip = PlayerMedia(GetParam().clip);
    const std::string dir = ScratchDir(std::string("window-colours-") + GetParam().name);
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunPlayer(
        {"--events", events, "--script", "1:screenshot=" + dir + "/shot.png 1.2:quit", clip},
        Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shots = WithAction(ReadLines(events), "screenshot");
    ASSERT_EQ(shots.size(), 1u);
    const int w = int(JsonNumber(shots[0], "width"));
    const int h = int(JsonNumber(shots[0], "height"));
    ASSERT_EQ(w, 1152);
    ASSERT_EQ(h, 648);
    Rgb shot;
    Rgb ref;
    std::string error;
    ASSERT_TRUE(ReadPng(dir + "/shot.png", &shot, &error)) << error;
    ASSERT_TRUE(
        DecodeFrameRgb(clip, 0, w, h, &ref, &error,
                       std::string(",scale=in_color_matrix=bt709:in_range=") + GetParam().range))
        << error;
    // The reddest place of the bars' upper row.
    const int y = h / 3;
    int best = 0;
    int bestX = 0;
    for (int x = 8; x < w - 8; ++x) {
        const uint8_t* p = ref.at(x, y);
        const int redness = 2 * p[0] - p[1] - p[2];
        if (redness > best) {
            best = redness;
            bestX = x;
        }
    }
    ASSERT_GT(best, 300) << "no red bar in the reference";
    const uint8_t* want = ref.at(bestX, y);
    const uint8_t* got = shot.at(bestX, y);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got[c], want[c], 4)
            << "channel " << c << " at x " << bestX << ": shown (" << int(got[0]) << ","
            << int(got[1]) << "," << int(got[2]) << "), BT.709 says (" << int(want[0]) << ","
            << int(want[1]) << "," << int(want[2]) << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerColours,
                         ::testing::Values(ColourCase{"Bt709Limited", "bars709.mp4", "tv"},
                                           ColourCase{"Bt709Full", "bars709-full.mkv", "pc"}),
                         [](const auto& info) { return info.param.name; });

// A plain audio file plays in the window with the engine's music note.
TEST_F(PlayerWindow, AudioFileShowsTheMusicNote) {
    const std::string dir = ScratchDir("window-audio-file");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunPlayer({"--events", events, "--script", "1:screenshot=" + dir + "/shot.png",
                   PlayerMedia("tone.flac")},
                  Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("end reached"), std::string::npos) << r.out;
    Rgb shot;
    std::string error;
    ASSERT_TRUE(ReadPng(dir + "/shot.png", &shot, &error)) << error;
    EXPECT_GT(MeanLevel(shot), 10) << "the window of an audio file is black";
}

// In sync at the device: each picture of a 30 fps clip is shown with the
// audio the sound device has taken by then (what was pulled, less the
// device's latency, which the engine was told). SDL's file-writing driver
// takes each block as it is pulled. (A 640x360 clip, which every build here
// plays in real time: this is about timing, not speed.)
TEST_F(PlayerWindow, PicturesKeepTimeWithTheSoundAtTheDevice) {
    const std::string dir = ScratchDir("window-av-sync");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunPlayer({"--events", events, PlayerMedia("av30.mp4")}, Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ReadLines(events);
    const std::vector<std::string> latency = WithAction(lines, "audio-latency");
    ASSERT_GE(latency.size(), 1u);
    EXPECT_TRUE(JsonBool(latency[0], "known")) << latency[0];
    const double latencyMs = JsonNumber(latency[0], "ms");
    EXPECT_GE(latencyMs, 0);
    std::vector<double> offsets;
    for (const std::string& l : WithCode(lines, 2049)) {
        const double pts = JsonNumber(l, "pts_ms");
        // From the second second on: the start settles the device first.
        if (JsonBool(l, "new") && pts >= 1000) {
            offsets.push_back(pts - (JsonNumber(l, "audio_ms") - latencyMs));
        }
    }
    ASSERT_GE(offsets.size(), 60u) << "pictures of the last three seconds missing";
    std::sort(offsets.begin(), offsets.end());
    const double median = offsets[offsets.size() / 2];
    EXPECT_LE(std::abs(median), 20) << "pictures " << median << " ms off the sound heard";
    // Nearly every picture within one picture's time (33 ms) of its sound.
    const size_t outside =
        std::count_if(offsets.begin(), offsets.end(), [](double o) { return std::abs(o) > 34; });
    EXPECT_LE(outside, offsets.size() / 10)
        << "from " << offsets.front() << " to " << offsets.back() << " ms";
}

}  // namespace
}  // namespace vemora::test
