#include "Modes.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AudioPuller.h"
#include "Script.h"
#include "Text.h"

namespace vplay {

namespace {

// Longer than this without a new picture, an audio block or the end, while
// playing, means the engine has stopped delivering: give up with an error
// instead of waiting for ever.
constexpr std::chrono::seconds kStallLimit{30};
constexpr double kLoopStep = 0.1;  // seconds between checks of the main loop
// The same while paused, when there is no stall to look for: a paused player
// stays nearly silent.
constexpr double kPausedLoopStep = 1.0;

// Set by SIGINT and SIGTERM: the headless loop then ends the session as a
// quit would, so the output files are complete.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

void OnInterrupt(int) {
    gInterrupted = true;
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::string CodecName(const char (&field)[32]) {
    return std::string(field, strnlen(field, sizeof field));
}

}  // namespace

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "vemora-play: %s\n", message.c_str());
    return status;
}

int CheckReadable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return Fail(kExitMissingFile, "cannot read " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return Fail(kExitMissingFile, path + " is a folder, not a media file");
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return Fail(kExitMissingFile, "cannot read " + path + ": " + std::strerror(errno));
    }
    std::fclose(f);
    return 0;
}

int ReportOpenFailure(PlayerSession::OpenResult result, const PlayerSession& session,
                      const std::string& path) {
    switch (result) {
        case PlayerSession::OpenResult::Refused: {
            const std::string name = BaseName(path);
            const size_t dot = name.find_last_of('.');
            const std::string ext = dot == std::string::npos ? "no extension" : name.substr(dot);
            return Fail(kExitRefused, path + ": not a media file (" + ext +
                                          " is not an extension the engine plays)");
        }
        case PlayerSession::OpenResult::OpenFailed: {
            const std::string why = session.openFailureReason();
            return Fail(kExitOpenFailed, path + ": " +
                                             (why.empty() ? "the engine could not open it" : why) +
                                             " (EventOpenFailed)");
        }
        case PlayerSession::OpenResult::NoInstance:
            return Fail(kExitError, path + ": the engine did not create an instance");
        case PlayerSession::OpenResult::Opened:
            break;
    }
    return kExitOk;
}

void PrintSummary(const PlayerSession& session) {
    std::printf("summary: %s\n", session.Summary().c_str());
    std::fflush(stdout);
}

int RunInfo(const Options& o) {
    if (const int status = CheckReadable(o.file)) {
        return status;
    }
    PlayerSession session(o.file);
    std::string error;
    PlayerSession::Outputs outputs;
    outputs.eventsPath = o.eventsPath;
    if (!session.OpenOutputs(outputs, &error)) {
        return Fail(kExitError, error);
    }
    MediaInfo info{};
    bool audioOnly = false;
    const PlayerSession::OpenResult result = session.Probe(&info, &audioOnly);
    if (result != PlayerSession::OpenResult::Opened) {
        const int status = ReportOpenFailure(result, session, o.file);
        session.Finish(&error);
        return status;
    }
    std::printf(
        "{\"file\":%s,\"video_width\":%u,\"video_height\":%u,\"video_codec\":%s,"
        "\"audio_codec\":%s,\"file_size\":%lld,\"audio_only\":%s}\n",
        JsonString(o.file).c_str(), info.videoWidth, info.videoHeight,
        JsonString(CodecName(info.videoCodecName)).c_str(),
        JsonString(CodecName(info.audioCodecName)).c_str(), static_cast<long long>(info.fileSize),
        audioOnly ? "true" : "false");
    std::fflush(stdout);
    if (!session.Finish(&error)) {
        return Fail(kExitError, error);
    }
    return kExitOk;
}

int RunHeadless(const Options& o) {
    if (const int status = CheckReadable(o.file)) {
        return status;
    }
    PlayerSession session(o.file);
    std::string error;
    if (!session.OpenOutputs({o.eventsPath, o.videoOutPath, o.audioOutPath}, &error)) {
        return Fail(kExitError, error);
    }
    const PlayerSession::OpenResult result = session.Open();
    if (result != PlayerSession::OpenResult::Opened) {
        const int status = ReportOpenFailure(result, session, o.file);
        session.Finish(&error);
        return status;
    }

    CatchInterrupts();
    AudioPuller puller(session);
    if (session.hasAudio()) {
        puller.Start(o.speed);
    }
    ScriptRunner script(o.script);
    int status = kExitOk;
    for (;;) {
        const double now = session.ElapsedSeconds();
        const bool wasPaused = session.paused();
        script.RunDue(now, session, {});
        if (session.paused() != wasPaused) {
            puller.Wake();
        }
        if (script.quitRequested() || gInterrupted) {
            break;
        }
        if (o.duration >= 0 && now >= o.duration) {
            break;
        }
        if (session.atEnd() && script.done()) {
            break;
        }
        if (!session.paused() && !session.atEnd() &&
            std::chrono::steady_clock::now() - session.lastProgress() > kStallLimit) {
            status = Fail(kExitError, o.file + ": playback stalled (no picture, audio or end for " +
                                          std::to_string(kStallLimit.count()) + " s)");
            break;
        }
        // While paused only the script and an interrupt need looking at.
        const double step = session.paused() ? kPausedLoopStep : kLoopStep;
        double wake = std::min(script.nextAt(), now + step);
        if (o.duration >= 0) {
            wake = std::min(wake, o.duration);
        }
        const auto wait =
            std::chrono::milliseconds(static_cast<long long>((wake - now) * 1000) + 1);
        session.WaitForEnd(wait);
    }
    puller.Stop();
    if (!session.Finish(&error)) {
        PrintSummary(session);
        return Fail(kExitError, error);
    }
    PrintSummary(session);
    return status;
}

}  // namespace vplay
