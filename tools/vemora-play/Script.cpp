#include "Script.h"

#include <limits>
#include <string>

#include "Text.h"

namespace vplay {

double ScriptRunner::nextAt() const {
    return done() ? std::numeric_limits<double>::infinity() : steps_[next_].at;
}

void ScriptRunner::RunDue(double now, PlayerSession& session, const WindowStep& windowStep) {
    using K = ScriptAction::Kind;
    while (!done() && steps_[next_].at <= now && !quit_) {
        const ScriptAction& s = steps_[next_++];
        switch (s.kind) {
            case K::Pause:
                session.LogLine("\"action\":\"pause\"");
                session.Pause();
                break;
            case K::Resume:
                session.LogLine("\"action\":\"resume\"");
                session.Resume();
                break;
            case K::SeekSeconds:
                session.LogLine("\"action\":\"seek\",\"target_s\":" + std::to_string(s.value));
                session.SeekSeconds(s.value);
                break;
            case K::SeekMs:
                session.LogLine("\"action\":\"seek-ms\",\"target_ms\":" + std::to_string(s.value));
                session.SeekMs(s.value);
                break;
            case K::FlushAudio:
                session.LogLine("\"action\":\"flush-audio\"");
                session.FlushAudio();
                break;
            case K::Pos:
                session.LogPosition();
                break;
            case K::Quit:
                session.LogLine("\"action\":\"quit\"");
                quit_ = true;
                break;
            case K::Key:
            case K::Click:
            case K::Screenshot:
                if (windowStep) {
                    windowStep(s);
                }
                break;
        }
    }
}

}  // namespace vplay
