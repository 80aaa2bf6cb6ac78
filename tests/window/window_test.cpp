// vemora-play in its window, on a private X server with SDL's file-writing
// audio driver: the demo plays to its end with sound, screenshots show the
// decoded picture and its subtitle, scripted keys and clicks drive the
// transport, and each error a user can meet has its line and exit status.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "PlayerHarness.h"
#include "WindowHarness.h"
#include "support/Paths.h"

namespace vemora::test {
namespace {

constexpr int kDemoPictures = 250;  // 10 s at 25 fps
constexpr double kDemoFps = 25.0;
// The demo's first subtitle is on screen from 0.5 s to 4.0 s.
constexpr double kSubtitleFrom = 0.5;
constexpr double kSubtitleTo = 4.0;
constexpr double kDiskAudioBytesPerSecond = 48000 * 2 * 2;

size_t CountNewPictures(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const std::string& l : WithCode(lines, 2049)) {
        n += JsonBool(l, "new");
    }
    return n;
}

TEST_F(PlayerWindow, DemoPlaysToItsEndWithSound) {
    const std::string dir = ScratchDir("window-demo");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunPlayer({"--events", events, DemoClip()}, Env(dir));
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("end reached"), std::string::npos) << r.out;
    const std::vector<std::string> lines = ReadLines(events);
    EXPECT_EQ(CountNewPictures(lines), size_t(kDemoPictures));
    EXPECT_EQ(WithCode(lines, 2050).size(), 1u);
    // The sound device played the clip's ten seconds (and silence around them).
    const double seconds =
        std::filesystem::file_size(dir + "/audio.raw") / kDiskAudioBytesPerSecond;
    EXPECT_GE(seconds, 9.5);
    EXPECT_LE(seconds, 60.0);
}

// Paused mid-play, the window keeps its picture; a screenshot of it is the
// decoded frame, scaled as the window scales it, with the subtitle drawn in
// white near the bottom.
TEST_F(PlayerWindow, ScreenshotShowsThePictureAndItsSubtitle) {
    const std::string dir = ScratchDir("window-shot");
    const std::string events = dir + "/events.jsonl";
    const std::string a = dir + "/a.png";
    const std::string b = dir + "/b.png";
    const ProcessResult r =
        RunPlayer({"--events", events, "--script", "3.2:pause 4.4:key=q", "--screenshot-at", "3.6",
                   a, "--screenshot-at", "4.2", b, DemoClip()},
                  Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shots = WithAction(ReadLines(events), "screenshot");
    ASSERT_EQ(shots.size(), 2u);
    ASSERT_TRUE(JsonBool(shots[0], "ok")) << shots[0];
    const int picture = static_cast<int>(JsonNumber(shots[0], "picture"));
    ASSERT_GE(picture, 1) << "no decoded picture on screen after 3.6 s";
    EXPECT_EQ(JsonNumber(shots[1], "picture"), picture) << "the picture changed while paused";
    const std::vector<double> rect = JsonNumbers(shots[0], "picture_rect");
    ASSERT_EQ(rect.size(), 4u);
    const int rx = int(rect[0]), ry = int(rect[1]), rw = int(rect[2]), rh = int(rect[3]);

    Rgb shotA;
    Rgb shotB;
    std::string error;
    ASSERT_TRUE(ReadPng(a, &shotA, &error)) << error;
    ASSERT_TRUE(ReadPng(b, &shotB, &error)) << error;
    EXPECT_EQ(shotA.width, int(JsonNumber(shots[0], "width")));
    ASSERT_EQ(shotA.pixels.size(), shotB.pixels.size());
    EXPECT_TRUE(shotA.pixels == shotB.pixels) << "pause did not keep the picture";
    ASSERT_GT(rw, 0);
    ASSERT_LE(rx + rw, shotA.width);
    ASSERT_LE(ry + rh, shotA.height);

    // The frame shown, by its time when the engine gave it (a slow build may
    // drop a late picture, and then the count is not the frame's index).
    const double shownMs = JsonNumber(shots[0], "picture_pts_ms");
    const int frame = shownMs >= 0 ? int(std::lround(shownMs * kDemoFps / 1000)) : picture - 1;
    Rgb ref;
    ASSERT_TRUE(DecodeFrameRgb(DemoClip(), frame, rw, rh, &ref, &error)) << error;

    // The upper part (no subtitle there, no progress bar): close to ffmpeg's
    // rendering of the same frame. Scalers and YUV to RGB conversions differ
    // a little, so the comparison allows for that. The on-screen display
    // shows while paused; its box is left out.
    ASSERT_TRUE(JsonBool(shots[0], "osd")) << "no on-screen display while paused";
    const std::vector<double> osd = JsonNumbers(shots[0], "osd_rect");
    ASSERT_EQ(osd.size(), 4u);
    auto inOsd = [&](int x, int y) {
        return x >= osd[0] && x < osd[0] + osd[2] && y >= osd[1] && y < osd[1] + osd[3];
    };
    double diff = 0;
    double brightness = 0;
    int n = 0;
    for (int y = 0; y < rh * 6 / 10; ++y) {
        for (int x = 0; x < rw; ++x) {
            if (inOsd(rx + x, ry + y)) {
                continue;
            }
            const uint8_t* s = shotA.at(rx + x, ry + y);
            const uint8_t* f = ref.at(x, y);
            for (int c = 0; c < 3; ++c) {
                diff += std::abs(int(s[c]) - int(f[c]));
                brightness += s[c];
            }
            ++n;
        }
    }
    EXPECT_GT(brightness / (3.0 * n), 30) << "the screenshot is black";
    EXPECT_LT(diff / (3.0 * n), 12) << "the screenshot is not the decoded frame";

    // The subtitle: white pixels near the bottom that the frame itself lacks.
    // Paused at 3.2 s of wall time, the picture lies inside the subtitle's
    // time unless the first picture took more than 2.6 s to come.
    const double pts = frame / kDemoFps;
    ASSERT_GT(pts, kSubtitleFrom + 0.1) << "the first picture came too late to reach the subtitle";
    ASSERT_LT(pts, kSubtitleTo - 0.1);
    int white = 0;
    for (int y = rh * 6 / 10; y < rh; ++y) {
        for (int x = 0; x < rw; ++x) {
            const uint8_t* s = shotA.at(rx + x, ry + y);
            const uint8_t* f = ref.at(x, y);
            const bool shotWhite = s[0] >= 230 && s[1] >= 230 && s[2] >= 230;
            const bool frameWhite = f[0] >= 200 && f[1] >= 200 && f[2] >= 200;
            white += shotWhite && !frameWhite;
        }
    }
    EXPECT_GE(white, 200) << "no subtitle near the bottom of the picture";
}

// Keys and clicks go through the window's own input handling, and seeks land
// where they aim: the position read right after each reads its target.
TEST_F(PlayerWindow, ScriptedKeysAndClicksDriveTheTransport) {
    const std::string dir = ScratchDir("window-keys");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunPlayer(
        {"--events", events, "--script",
         "1.0:key=space 1.3:pos 1.8:pos 1.9:key=space 2.5:pos 2.5:key=right 2.5:pos 2.8:pos "
         "3.0:pos 3.0:key=left 3.0:pos 3.3:pos 3.5:click=0.8 3.5:pos 3.9:pos 4.2:key=q",
         DemoClip()},
        Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("end not reached"), std::string::npos) << "q did not quit: " << r.out;
    const std::vector<std::string> lines = ReadLines(events);
    const std::vector<std::string> pos = WithAction(lines, "pos");
    ASSERT_EQ(pos.size(), 10u);
    auto at = [&](size_t i) { return JsonNumber(pos[i], "pos_ms"); };
    EXPECT_EQ(at(0), at(1)) << "space did not pause";
    // Each arrow seeks 5 s from the position it reads (an audio block or
    // two may pass between that and the one logged before it).
    EXPECT_NEAR(at(3), at(2) + 5000, 60) << "right did not land 5 s on";
    EXPECT_GE(at(4), at(3)) << "playback goes on from the target";
    EXPECT_NEAR(at(6), at(5) - 5000, 60) << "left did not land 5 s back";
    EXPECT_GE(at(7), at(6));
    // A click at 80 % of the bar: 80 % of the clip's length, to the pixel
    // the click falls on (the window is at least 320 pixels wide).
    const double length = JsonNumber(pos[8], "duration_ms") + 1;
    EXPECT_NEAR(at(8), 0.8 * (length - 1), length / 320)
        << "a click at 80 % of the bar did not land there";
    EXPECT_GE(at(9), at(8));
    EXPECT_LE(at(9), at(8) + 1000);
    EXPECT_EQ(WithAction(lines, "key").size(), 5u);
    EXPECT_TRUE(WithCode(lines, 2050).empty());
}

// With --keep-open the ended file keeps its last picture on screen, and a
// seek from the end plays on.
TEST_F(PlayerWindow, KeepOpenShowsTheLastPictureUntilASeek) {
    const std::string dir = ScratchDir("window-keep-open");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunPlayer(
        {"--events", events, "--keep-open", "--script",
         "7:screenshot=" + dir + "/end.png 7.2:key=down 8:pos 8.2:key=q", PlayerMedia("av.mp4")},
        Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ReadLines(events);
    const std::vector<std::string> ends = WithCode(lines, 2050);
    ASSERT_GE(ends.size(), 1u);
    const std::vector<std::string> shots = WithAction(lines, "screenshot");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_LT(JsonNumber(ends[0], "t"), JsonNumber(shots[0], "t")) << "not ended at 7 s";
    EXPECT_EQ(JsonNumber(shots[0], "picture"), 100) << "not the last picture";
    Rgb shot;
    std::string error;
    ASSERT_TRUE(ReadPng(dir + "/end.png", &shot, &error)) << error;
    EXPECT_GT(MeanLevel(shot), 30) << "the ended window is black";
    // Down seeks 60 s back, clamped to the start: the clip plays again.
    const std::vector<std::string> pos = WithAction(lines, "pos");
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_LT(JsonNumber(pos[0], "pos_ms"), 2000);
    size_t newAfterSeek = 0;
    for (const std::string& l : WithCode(lines, 2049)) {
        newAfterSeek += JsonBool(l, "new") && JsonNumber(l, "t") > JsonNumber(shots[0], "t");
    }
    EXPECT_GT(newAfterSeek, 5u);
}

struct WindowSizeCase {
    const char* name;
    std::string clip;
    int width;   // expected window size: the picture's, capped to 90 % of
    int height;  // the 1280x720 screen with its aspect ratio kept
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const WindowSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerWindowSize : public PlayerWindow,
                         public ::testing::WithParamInterface<WindowSizeCase> {};

TEST_P(PlayerWindowSize, FitsThePictureAndTheScreen) {
    const std::string dir = ScratchDir(std::string("window-size-") + GetParam().name);
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunPlayer({"--events", events, "--script", "3:screenshot=" + dir + "/shot.png 3.2:quit",
                   GetParam().clip},
                  Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shots = WithAction(ReadLines(events), "screenshot");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(JsonNumber(shots[0], "width"), GetParam().width) << shots[0];
    EXPECT_EQ(JsonNumber(shots[0], "height"), GetParam().height) << shots[0];
    // The picture fills the window it was sized for.
    EXPECT_EQ(JsonNumbers(shots[0], "picture_rect"),
              (std::vector<double>{0, 0, double(GetParam().width), double(GetParam().height)}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerWindowSize,
    ::testing::Values(WindowSizeCase{"SmallPicture", PlayerMedia("av.mp4"), 320, 240},
                      WindowSizeCase{"ScreenSizedPicture", DemoClip(), 1152, 648}),
    [](const auto& info) { return info.param.name; });

TEST_F(PlayerWindow, FKeyTogglesFullScreenAndBack) {
    const std::string dir = ScratchDir("window-fullscreen");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunPlayer({"--events", events, "--script",
                   "2:key=f 3:screenshot=" + dir + "/full.png 3.5:key=f 4.5:screenshot=" + dir +
                       "/window.png 4.7:quit",
                   PlayerMedia("av.mp4")},
                  Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shots = WithAction(ReadLines(events), "screenshot");
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(JsonNumber(shots[0], "width"), 1280) << shots[0];
    EXPECT_EQ(JsonNumber(shots[0], "height"), 720) << shots[0];
    // 4:3 on a 16:9 screen: black bars left and right.
    EXPECT_EQ(JsonNumbers(shots[0], "picture_rect"), (std::vector<double>{160, 0, 960, 720}));
    EXPECT_EQ(JsonNumber(shots[1], "width"), 320) << shots[1];
    EXPECT_EQ(JsonNumber(shots[1], "height"), 240) << shots[1];
}

struct WindowErrorCase {
    const char* name;
    std::string file;
    bool display;
    int status;
    const char* message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const WindowErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerWindowError : public PlayerWindow,
                          public ::testing::WithParamInterface<WindowErrorCase> {};

TEST_P(PlayerWindowError, HasItsLineAndExitStatus) {
    const std::string dir = ScratchDir(std::string("window-error-") + GetParam().name);
    EnvChanges env = Env(dir);
    if (!GetParam().display) {
        env["DISPLAY"] = std::nullopt;
    }
    const ProcessResult r = RunPlayer({GetParam().file}, env, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    // One line of the player's (FFmpeg may add its own about a broken file).
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(r.err)) {
        if (line.rfind("vemora-play: ", 0) == 0) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(GetParam().message), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerWindowError,
    ::testing::Values(
        WindowErrorCase{"MissingFile", "no-such-clip.mp4", true, 4, "no-such-clip.mp4"},
        WindowErrorCase{"Extension", PlayerMedia("notes.txt"), true, 3, ".txt"},
        WindowErrorCase{"OpenFailed", PlayerMedia("broken.mp4"), true, 2, "EventOpenFailed"},
        WindowErrorCase{"NoDisplay", PlayerMedia("av.mp4"), false, 5, "--headless"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PlayerWindow, WithoutSoundDevicePlaysMuted) {
    const std::string dir = ScratchDir("window-muted");
    EnvChanges env = Env(dir);
    env["SDL_AUDIODRIVER"] = "no-such-driver";
    const ProcessResult r = RunPlayer({"--duration", "3", PlayerMedia("av.mp4")}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("no audio device"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("playing muted"), std::string::npos) << lines[0];
    // Muted playback still takes the audio, so the pictures keep coming.
    EXPECT_EQ(r.out.find("summary: 0 pictures"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ms audio"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vemora::test
