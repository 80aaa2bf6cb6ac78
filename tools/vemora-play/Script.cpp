/*
 * Plays a list of timed steps against a session, moving an index forward through it and never
 * back. The caller passes the current time to RunDue again and again; each due step is logged and
 * carried out on the session, or handed to the window callback. A quit step only sets a flag,
 * which the caller has to read through quitRequested.
 */
#include "Script.h"

#include <limits>
#include <string>

#include "Text.h"

namespace vplay {

double ScriptRunner::nextAt() const {
    return done() ? std::numeric_limits<double>::infinity() : steps_[next_].at;
}

void ScriptRunner::RunDue(double now, PlayerSession& session, const WindowStep& windowStep,
                          const Observer& observer) {
    using K = ScriptAction::Kind;
    // Stops at the first step that is not due, which relies on the steps being sorted by time.
    // With steps at 1.0, 1.0 and 2.5, a call at 2.0 runs the first two in one go. After a quit,
    // later steps stay unrun even if they are due.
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
            case K::Volume:
                session.LogLine("\"action\":\"volume\",\"volume\":" + std::to_string(s.value));
                session.SetVolume(static_cast<int>(s.value));
                break;
            case K::Mute:
                // Toggled before logging, so that the line shows the new state.
                session.SetMuted(!session.muted());
                session.LogLine(std::string("\"action\":\"mute\",\"muted\":") +
                                (session.muted() ? "true" : "false"));
                break;
            case K::FrameStep:
            case K::FrameBackStep: {
                const bool back = s.kind == K::FrameBackStep;
                // Logged before the step, because StepFrame resumes playback and the last
                // picture's time can change from then on.
                session.LogLine(std::string("\"action\":\"") +
                                (back ? "frame-back-step" : "frame-step") +
                                "\",\"from_ms\":" + std::to_string(session.lastPictureMs()));
                session.StepFrame(back);
                break;
            }
            case K::AudioTrack: {
                // Selected first, because the log line carries the engine's answer: zero is
                // written as known false.
                const int32_t known = session.SelectAudioTrack(static_cast<int>(s.value));
                session.LogLine("\"action\":\"audio-track\",\"track\":" + std::to_string(s.value) +
                                ",\"known\":" + (known != 0 ? "true" : "false"));
                break;
            }
            case K::Sub: {
                const int32_t known = session.SelectSubtitles(s.text);
                session.LogLine("\"action\":\"sub\",\"sub\":" + JsonString(s.text) +
                                ",\"known\":" + (known != 0 ? "true" : "false"));
                break;
            }
            case K::Quit:
                session.LogLine("\"action\":\"quit\"");
                // The observer below still hears of this step; the loop condition then ends the
                // run.
                quit_ = true;
                break;
            case K::Key:
            case K::Click:
            case K::Hover:
            case K::Press:
            case K::Release:
            case K::Screenshot:
                if (windowStep) {
                    windowStep(s);
                }
                // Goes straight to the next step, past the observer, which hears only of steps the
                // session ran. Without a windowStep these steps are used up with no effect.
                continue;
        }
        if (observer) {
            observer(s);
        }
    }
}

}  // namespace vplay
