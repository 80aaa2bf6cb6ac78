// Runs the steps of a --script at their times. Used by both modes on the
// player's main thread; not thread-safe.
#pragma once

#include <functional>
#include <vector>

#include "Options.h"
#include "Session.h"

namespace vplay {

class ScriptRunner {
public:
    // Called for the steps the session cannot run itself (key, click,
    // screenshot: the window's). Returns nothing; the window logs them.
    using WindowStep = std::function<void(const ScriptAction& step)>;

    // Called after each step the session ran (the window shows it).
    using Observer = std::function<void(const ScriptAction& step)>;

    explicit ScriptRunner(std::vector<ScriptAction> steps) : steps_(std::move(steps)) {}

    bool done() const { return next_ >= steps_.size(); }
    // Time of the next step in seconds since opening; infinity when done.
    double nextAt() const;
    bool quitRequested() const { return quit_; }

    // Runs every step due at `now` (seconds since opening), in order: the
    // transport steps on the session (each logged into the events file),
    // the window's through windowStep.
    void RunDue(double now, PlayerSession& session, const WindowStep& windowStep,
                const Observer& observer = {});

private:
    std::vector<ScriptAction> steps_;
    size_t next_ = 0;
    bool quit_ = false;
};

}  // namespace vplay
