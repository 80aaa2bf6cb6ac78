// What the window tests need beyond the player's harness: a window manager
// on the private X server, and the screen as the X server shows it (not as
// the player believes it drew it).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "PlayerHarness.h"

namespace vemora::test {

// Openbox on the given display, started by Start and ended with the object.
class WindowManager {
public:
    WindowManager() = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager();
    // Starts it and waits until it manages the screen (it names its check
    // window on the root).
    bool Start(const std::string& display, std::string* error);

private:
    int pid_ = -1;
};

// The whole screen of the display (1280x720) as RGB24, read by ffmpeg's X11
// grabber.
bool GrabScreen(const std::string& display, Rgb* out, std::string* error);

// Each test gets its own X server; the player plays its sound into a file
// in the test's scratch folder (SDL's disk driver).
class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(x_.Start(&error)) << error;
    }

    EnvChanges Env(const std::string& dir) const {
        return {{"DISPLAY", x_.display()},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"SDL_VIDEODRIVER", std::nullopt},
                {"SDL_AUDIODRIVER", "disk"},
                {"SDL_DISKAUDIOFILE", dir + "/audio.raw"}};
    }

    XServer x_;
};

}  // namespace vemora::test
