#include "SdlSupport.h"

#include <SDL.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>

namespace vplay {

QuietStderr::QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) {
        dup2(null, STDERR_FILENO);
    }
    if (null >= 0) {
        close(null);
    }
}

QuietStderr::~QuietStderr() {
    if (saved_ >= 0) {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
}

bool HasRealDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) {
        return false;
    }
    if (strcasecmp(driver, "offscreen") != 0 && strcasecmp(driver, "dummy") != 0) {
        return true;
    }
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return asked != nullptr && strcasecmp(asked, driver) == 0;
}

}  // namespace vplay
