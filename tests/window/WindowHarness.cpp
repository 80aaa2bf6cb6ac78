/*
 * Runs openbox as a child process on a test's X display and captures that display's screen through
 * ffmpeg. Start forks, then polls the root window over a fresh X connection until the manager has
 * announced itself, the child has ended or 20 seconds have passed. The destructor ends and reaps
 * whatever child is still recorded.
 */
#include "WindowHarness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vemora::test {

namespace {

// True when an EWMH window manager runs on the display: the root names a
// check window that names itself.
bool ManagerRuns(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        return false;
    }
    // With True the atom is looked up, not created; None means no client has interned it on this
    // server, so there is nothing to query.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    bool runs = false;
    if (check != None) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &items, &after, &data) == Success &&
            data != nullptr) {
            runs = items == 1;
        }
        if (data != nullptr) {
            XFree(data);
        }
    }
    XCloseDisplay(d);
    return runs;
}

}  // namespace

WindowManager::~WindowManager() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool WindowManager::Start(const std::string& display, std::string* error) {
    const int pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        // Reached only when execlp fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    // Recorded before the wait, so the destructor also ends a manager that timed out.
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ManagerRuns(display)) {
            return true;
        }
        // WNOHANG gives 0 while the child runs. Once it is reaped here its pid may be reused, so
        // pid_ goes back to -1 and the destructor signals nothing.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            *error = "openbox ended at once (is the openbox package installed?)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "openbox did not take the screen within 20 s";
    return false;
}

bool GrabScreen(const std::string& display, Rgb* out, std::string* error) {
    const ProcessResult r =
        RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "x11grab", "-video_size", "1280x720",
                    "-i", display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                   {}, 30);
    // One rgb24 frame is 1280 * 720 * 3 = 2764800 bytes; a short or longer output counts as
    // failure and leaves *out untouched.
    if (r.status != 0 || r.out.size() != size_t(1280) * 720 * 3) {
        *error = "ffmpeg could not grab " + display + ": " + r.err;
        return false;
    }
    out->width = 1280;
    out->height = 720;
    out->pixels = r.out;
    return true;
}

}  // namespace vemora::test
