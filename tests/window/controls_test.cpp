// The controls and the on-screen display of vemora-play's window, on a
// private X server: what shows after an action and while paused, the bar
// under the pointer, dragging, frame steps, volume, the track keys, Esc, and
// full screen with and without a window manager, judged on the screen the X
// server shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "PlayerHarness.h"
#include "WindowHarness.h"
#include "support/Paths.h"

namespace vemora::test {
namespace {

bool NearWhite(const uint8_t* p) {
    return p[0] >= 220 && p[1] >= 220 && p[2] >= 220;
}

// Near-white pixels of a screenshot inside (x, y, w, h).
int WhiteIn(const Rgb& shot, int x, int y, int w, int h) {
    int n = 0;
    for (int j = std::max(0, y); j < std::min(shot.height, y + h); ++j) {
        for (int i = std::max(0, x); i < std::min(shot.width, x + w); ++i) {
            n += NearWhite(shot.at(i, j));
        }
    }
    return n;
}

double MeanIn(const Rgb& shot, int x, int y, int w, int h) {
    double sum = 0;
    int n = 0;
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) {
            const uint8_t* p = shot.at(i, j);
            sum += p[0] + p[1] + p[2];
            n += 3;
        }
    }
    return n > 0 ? sum / n : 0;
}

std::vector<std::string> Shots(const std::string& events) {
    return WithAction(ReadLines(events), "screenshot");
}

// Position and duration show for a moment after a seek, drawn as text.
TEST_F(PlayerWindow, DisplayShowsAfterASeekAndGoes) {
    const std::string dir = ScratchDir("window-osd");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunPlayer({"--events", events, "--script",
                                       "1.5:key=right 1.8:screenshot=" + dir +
                                           "/after.png 3.8:screenshot=" + dir + "/later.png 4:quit",
                                       DemoClip()},
                                      Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shots = Shots(events);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_TRUE(JsonBool(shots[0], "osd")) << shots[0];
    EXPECT_FALSE(JsonBool(shots[1], "osd")) << "still on screen 2 s after the seek: " << shots[1];
    const std::vector<double> box = JsonNumbers(shots[0], "osd_rect");
    ASSERT_EQ(box.size(), 4u);
    EXPECT_GT(box[2], 60);
    Rgb after;
    Rgb later;
    std::string error;
    ASSERT_TRUE(ReadPng(dir + "/after.png", &after, &error)) << error;
    ASSERT_TRUE(ReadPng(dir + "/later.png", &later, &error)) << error;
    const int x = int(box[0]), y = int(box[1]), w = int(box[2]), h = int(box[3]);
    // White glyphs in the box; the picture there alone has far fewer.
    EXPECT_GE(WhiteIn(after, x, y, w, h), 150);
    EXPECT_LT(WhiteIn(later, x, y, w, h), WhiteIn(after, x, y, w, h) / 3);
}

// Under the pointer the bar grows and the time there shows above it; the
// pointer itself hides when it does not move.
TEST_F(PlayerWindow, BarGrowsUnderThePointerWithTheTimeThere) {
    const std::string dir = ScratchDir("window-hover");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunPlayer({"--events", events, "--script",
                   "1.2:pause 1.6:screenshot=" + dir +
                       "/before.png 1.8:hover=0.5 2.1:screenshot=" + dir + "/hover.png 2.3:quit",
                   PlayerMedia("av.mp4")},
                  Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shots = Shots(events);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_FALSE(JsonBool(shots[0], "cursor")) << "the pointer shows without moving";
    EXPECT_TRUE(JsonBool(shots[1], "cursor")) << "the pointer hides on the bar";
    Rgb before;
    Rgb hover;
    std::string error;
    ASSERT_TRUE(ReadPng(dir + "/before.png", &before, &error)) << error;
    ASSERT_TRUE(ReadPng(dir + "/hover.png", &hover, &error)) << error;
    ASSERT_EQ(hover.width, 320);
    ASSERT_EQ(hover.height, 240);
    // Paused, the screens differ only by the bar and the time over it.
    // Ten rows above the bottom is picture on the thin bar, bar under the
    // pointer: the played part of it blue.
    const uint8_t* played = hover.at(4, 240 - 10);
    EXPECT_NEAR(played[0], 60, 12);
    EXPECT_NEAR(played[1], 140, 12);
    EXPECT_NEAR(played[2], 230, 12);
    const uint8_t* thin = before.at(4, 240 - 10);
    EXPECT_FALSE(std::abs(thin[0] - 60) < 12 && std::abs(thin[1] - 140) < 12 &&
                 std::abs(thin[2] - 230) < 12)
        << "the bar was tall before the pointer came";
    // The time at the pointer ("0:01" at half of four seconds) above the bar.
    const int tipWhite = WhiteIn(hover, 160 - 40, 240 - 60, 80, 46);
    EXPECT_GE(tipWhite, 40);
    EXPECT_GE(tipWhite, WhiteIn(before, 160 - 40, 240 - 60, 80, 46) + 30);
}

// Dragging along the bar seeks to key frames on the way; the release lands
// where it let go.
TEST_F(PlayerWindow, DragOnTheBarSeeksWhereItIsReleased) {
    const std::string dir = ScratchDir("window-drag");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunPlayer({"--events", events, "--script",
                                       "1:press=0.2 1.2:hover=0.4 1.4:hover=0.6 1.6:release=0.75 "
                                       "1.65:pos 2.4:pos 2.6:quit",
                                       DemoClip()},
                                      Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> pos = WithAction(ReadLines(events), "pos");
    ASSERT_EQ(pos.size(), 2u);
    // Right after the release the position is at the target, or (an engine
    // that seeks to key frames only) at most a second before it; never at
    // the place of an earlier step of the drag (0.6 of the bar).
    EXPECT_GE(JsonNumber(pos[0], "pos_ms"), 0.75 * 9999 - 1000) << pos[0];
    EXPECT_LE(JsonNumber(pos[0], "pos_ms"), 0.75 * 9999 + 100) << pos[0];
    EXPECT_GE(JsonNumber(pos[1], "pos_ms"), 0.75 * 9999 - 500) << pos[1];
    EXPECT_LE(JsonNumber(pos[1], "pos_ms"), 0.75 * 9999 + 1500) << pos[1];
}

// Paused, "." shows the next picture and stays paused; each press one.
TEST_F(PlayerWindow, PeriodStepsOnePictureWhilePaused) {
    const std::string dir = ScratchDir("window-step");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunPlayer(
        {"--events", events, "--script",
         "1:key=space 1.5:screenshot=" + dir + "/a.png 1.8:key=period 2.6:screenshot=" + dir +
             "/b.png 2.8:key=period 3.6:screenshot=" + dir + "/c.png 3.8:quit",
         DemoClip()},
        Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shots = Shots(events);
    ASSERT_EQ(shots.size(), 3u);
    const double a = JsonNumber(shots[0], "picture");
    ASSERT_GE(a, 1);
    EXPECT_EQ(JsonNumber(shots[1], "picture"), a + 1) << shots[1];
    EXPECT_EQ(JsonNumber(shots[2], "picture"), a + 2) << shots[2];
    EXPECT_TRUE(JsonBool(shots[2], "osd")) << "paused after a step, the display shows";
}

// 9 and 0 turn the volume, m mutes; the level shows on screen.
TEST_F(PlayerWindow, VolumeKeysTurnTheVolumeAndShowIt) {
    const std::string dir = ScratchDir("window-volume");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunPlayer({"--events", events, "--script",
                   "1:key=9 1.1:key=9 1.2:key=9 1.3:key=0 1.4:screenshot=" + dir +
                       "/v.png 1.5:key=m 1.6:screenshot=" + dir + "/m.png 1.7:quit",
                   PlayerMedia("av.mp4")},
                  Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> shots = Shots(events);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(JsonNumber(shots[0], "volume"), 90) << shots[0];
    EXPECT_FALSE(JsonBool(shots[0], "muted"));
    EXPECT_TRUE(JsonBool(shots[1], "muted"));
    EXPECT_TRUE(JsonBool(shots[0], "osd"));
    // The message sits under the position box.
    const std::vector<double> box = JsonNumbers(shots[0], "osd_rect");
    ASSERT_EQ(box.size(), 4u);
    Rgb v;
    std::string error;
    ASSERT_TRUE(ReadPng(dir + "/v.png", &v, &error)) << error;
    EXPECT_GE(WhiteIn(v, int(box[0]), int(box[1] + box[3]), 120, 40), 60);
}

// Esc leaves full screen; windowed, it quits.
TEST_F(PlayerWindow, EscLeavesFullScreenThenQuits) {
    const std::string dir = ScratchDir("window-esc");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunPlayer(
        {"--events", events, "--script",
         "1:key=f 1.6:key=escape 2.4:screenshot=" + dir + "/w.png 2.6:pos 2.8:key=escape 3.6:pos",
         PlayerMedia("av.mp4")},
        Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("end not reached"), std::string::npos) << r.out;
    const std::vector<std::string> lines = ReadLines(events);
    const std::vector<std::string> shots = WithAction(lines, "screenshot");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_FALSE(JsonBool(shots[0], "fullscreen"));
    EXPECT_EQ(JsonNumber(shots[0], "width"), 320) << shots[0];
    EXPECT_EQ(WithAction(lines, "pos").size(), 1u) << "Esc in the window did not quit";
}

struct FullScreenCase {
    const char* name;
    bool windowManager;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FullScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerFullScreen : public PlayerWindow,
                         public ::testing::WithParamInterface<FullScreenCase> {};

// Full screen fills the screen the X server shows: the picture as large as
// fits, black bars beside a 4:3 picture, and that screen is what the
// player drew.
TEST_P(PlayerFullScreen, FillsTheScreen) {
    WindowManager wm;
    if (GetParam().windowManager) {
        std::string error;
        ASSERT_TRUE(wm.Start(x_.display(), &error)) << error;
    }
    const std::string dir = ScratchDir(std::string("window-full-") + GetParam().name);
    const std::string events = dir + "/events.jsonl";
    Rgb grab;
    std::string grabError;
    bool grabbed = false;
    // The script's times count from the file's opening, a little after the
    // start: the grab comes well inside the paused full-screen stretch.
    std::thread grabber([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        grabbed = GrabScreen(x_.display(), &grab, &grabError);
    });
    const ProcessResult r = RunPlayer(
        {"--events", events, "--script",
         "1:pause 1.2:key=f 2.6:screenshot=" + dir + "/full.png 4.5:quit", PlayerMedia("av.mp4")},
        Env(dir));
    grabber.join();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(grabbed) << grabError;
    const std::vector<std::string> shots = Shots(events);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(JsonBool(shots[0], "fullscreen"));
    EXPECT_EQ(JsonNumbers(shots[0], "picture_rect"), (std::vector<double>{160, 0, 960, 720}));
    Rgb drawn;
    std::string error;
    ASSERT_TRUE(ReadPng(dir + "/full.png", &drawn, &error)) << error;
    ASSERT_EQ(drawn.width, 1280);
    ASSERT_EQ(drawn.height, 720);
    // Bars left and right, the picture in between from top to bottom.
    EXPECT_LT(MeanIn(grab, 0, 0, 150, 700), 8);
    EXPECT_LT(MeanIn(grab, 1130, 0, 150, 700), 8);
    EXPECT_GT(MeanIn(grab, 170, 0, 940, 20), 30) << "the top of the picture is not on screen";
    EXPECT_GT(MeanIn(grab, 170, 680, 940, 20), 30) << "the bottom of the picture is not on screen";
    // The screen is what the player drew (it is paused: nothing moves).
    double diff = 0;
    for (size_t i = 0; i < grab.pixels.size(); ++i) {
        diff += std::abs(int(uint8_t(grab.pixels[i])) - int(uint8_t(drawn.pixels[i])));
    }
    EXPECT_LT(diff / grab.pixels.size(), 2.0) << "the screen differs from what the player drew";
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerFullScreen,
                         ::testing::Values(FullScreenCase{"NoWindowManager", false},
                                           FullScreenCase{"Openbox", true}),
                         [](const auto& info) { return info.param.name; });

// # walks the audio tracks, j the subtitles (embedded tracks, then off),
// through the engine's track list.
TEST_F(PlayerWindow, TrackKeysWalkTheTracks) {
    const std::string dir = ScratchDir("window-track-keys");
    const std::string audioEvents = dir + "/audio.jsonl";
    ProcessResult r = RunPlayer(
        {"--events", audioEvents, "--script", "1:key=hash 1.5:quit", PlayerMedia("two-audio.mkv")},
        Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> audio = WithAction(ReadLines(audioEvents), "audio-track");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(JsonNumber(audio[0], "track"), 1);

    const std::string subEvents = dir + "/subs.jsonl";
    r = RunPlayer({"--events", subEvents, "--script", "1:key=j 1.2:key=j 1.4:key=j 1.6:quit",
                   PlayerMedia("two-subs.mkv")},
                  Env(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> chosen;
    for (const std::string& l : WithAction(ReadLines(subEvents), "sub")) {
        chosen.push_back(JsonText(l, "sub"));
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"1", "off", "0"}));
}

}  // namespace
}  // namespace vemora::test
