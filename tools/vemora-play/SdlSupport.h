// Small helpers around SDL for the window mode. Main thread only; not
// thread-safe.
#pragma once

namespace vplay {

// Keeps the sound and display libraries that SDL tries one after the other
// (PulseAudio, ALSA, Wayland) from printing their own complaints while SDL
// looks for a device: the player reports the outcome in one line of its own.
// Used on the main thread around SDL's probing only.
class QuietStderr {
public:
    QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
    ~QuietStderr();

private:
    int saved_ = -1;
};

// SDL falls back to its window-less "offscreen" driver when there is no
// display; only a driver the user asked for by name counts as a display then.
// Call after SDL_Init(SDL_INIT_VIDEO) succeeded.
bool HasRealDisplay();

}  // namespace vplay
