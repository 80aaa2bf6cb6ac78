/*
 * Redirects stderr for the life of a QuietStderr object, and answers questions about the display
 * that SDL's own state does not settle. The window checks get the X connection and window id from
 * X11Display and then ask the X server directly; a null display means the driver is not X11 or SDL
 * gave no window information, and they answer true. HasRealDisplay needs only the driver's name
 * and the environment.
 */
#include "SdlSupport.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>

namespace vplay {

QuietStderr::QuietStderr() {
    // Text buffered before the switch must still reach the real stderr; the destructor flushes
    // again so that text buffered meanwhile goes to /dev/null.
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

namespace {

Display* X11Display(SDL_Window* window, Window* xwindow) {
    SDL_SysWMinfo info;
    // SDL reads this version to know which layout of the struct the caller was built with.
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
        info.subsystem != SDL_SYSWM_X11) {
        return nullptr;
    }
    *xwindow = info.info.x11.window;
    return info.info.x11.display;
}

// The window named by a WINDOW property of `on`, or 0.
Window WindowProperty(Display* display, Window on, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window out = 0;
    if (XGetWindowProperty(display, on, property, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && items == 1 && data != nullptr) {
        // Xlib hands over format 32 items as longs, whatever their size, so the item can be read
        // as a Window.
        out = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return out;
}

// A property read from a window that is gone raises an X error; this
// handler lets the read just fail.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

bool HasWindowManager(SDL_Window* window) {
    Window xwindow = 0;
    Display* display = X11Display(window, &xwindow);
    if (display == nullptr) {
        return true;
    }
    // True means the atom is only looked up, not created: None tells that no client has ever used
    // the name on this server.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) {
        return false;
    }
    // Errors arrive asynchronously. This sync lets those of earlier requests reach the previous
    // handler, and the one after the reads collects theirs before that handler returns.
    XSync(display, False);
    auto* previous = XSetErrorHandler(&IgnoreXError);
    const Window child = WindowProperty(display, DefaultRootWindow(display), check);
    // A manager that died leaves its property on the root; the check window
    // names itself while the manager lives.
    const bool alive = child != 0 && WindowProperty(display, child, check) == child;
    XSync(display, False);
    XSetErrorHandler(previous);
    return alive;
}

bool WindowCovers(SDL_Window* window, int x, int y, int w, int h) {
    Window xwindow = 0;
    Display* display = X11Display(window, &xwindow);
    if (display == nullptr) {
        return true;
    }
    XWindowAttributes attributes{};
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    if (XGetWindowAttributes(display, xwindow, &attributes) == 0 ||
        XTranslateCoordinates(display, xwindow, DefaultRootWindow(display), 0, 0, &rootX, &rootY,
                              &child) == 0) {
        return true;
    }
    // For an area of 1920x1080 at (0, 0), a window of that size at (0, 24) fails, since its top
    // edge lies below the area's.
    return rootX <= x && rootY <= y && rootX + attributes.width >= x + w &&
           rootY + attributes.height >= y + h;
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
