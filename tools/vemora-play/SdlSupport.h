// Small helpers around SDL for the window mode. Main thread only; not
// thread-safe.
#pragma once

#include <SDL.h>

#include <memory>

namespace vplay {

// Owners of SDL's objects: each frees its object when it goes. Declared in
// the order they are made (window, renderer, textures), they go in the
// reverse order, textures first.
struct SdlDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
using WindowPtr = std::unique_ptr<SDL_Window, SdlDeleter>;
using RendererPtr = std::unique_ptr<SDL_Renderer, SdlDeleter>;
using TexturePtr = std::unique_ptr<SDL_Texture, SdlDeleter>;

// SDL itself: Init starts its video and event subsystems, and SDL_Quit ends
// every subsystem when the object goes (also after a failed Init, which may
// leave some started). Outlives every other SDL owner.
class SdlLibrary {
public:
    SdlLibrary() = default;
    SdlLibrary(const SdlLibrary&) = delete;
    SdlLibrary& operator=(const SdlLibrary&) = delete;
    ~SdlLibrary() {
        if (initCalled_) {
            SDL_Quit();
        }
    }
    // SDL_Init's result: 0 on success.
    int Init(Uint32 flags) {
        initCalled_ = true;
        return SDL_Init(flags);
    }

private:
    bool initCalled_ = false;
};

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

// Whether a window manager runs on the window's X display (an EWMH one: it
// names its check window on the root). True where this cannot be known
// (Wayland and other drivers), where the desktop's full screen is the way.
bool HasWindowManager(SDL_Window* window);

// Whether the window really covers (x, y, w, h) of the screen, as the X
// server has it (not as SDL believes). True where this cannot be known.
bool WindowCovers(SDL_Window* window, int x, int y, int w, int h);

// SDL falls back to its window-less "offscreen" driver when there is no
// display; only a driver the user asked for by name counts as a display then.
// Call after SDL_Init(SDL_INIT_VIDEO) succeeded.
bool HasRealDisplay();

}  // namespace vplay
