/*
 * Runs the player's modes that need no window: printing versions, describing a file as one JSON
 * line, and playing a file headless. Each mode returns a process exit status, and failures go
 * through one helper that prints the message and hands the status back. The info and headless
 * modes check the path first, then open the outputs, then the session, and finish the session on
 * every path after that. During headless playback the main loop drives the script and looks for
 * reasons to stop, while a puller thread takes the audio.
 */
#include "Modes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
// An atomic built on a lock could deadlock if the signal arrived while the interrupted thread held
// that lock.
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

void OnInterrupt(int) {
    gInterrupted = true;
}

// Called only once the session is open: until then an interrupt keeps its previous effect, from
// then on it only sets the flag and the loop has to look at it. sa_flags stays 0, so a blocking
// system call may return with EINTR after the signal.
void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Taking the array by reference keeps its size in the type, so a name that fills all 32 bytes
// without a terminator is still read within bounds.
std::string CodecName(const char (&field)[32]) {
    return std::string(field, strnlen(field, sizeof field));
}

}  // namespace

// Returns the status it was given, so a caller can report and leave in one return statement.
int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "vemora-play: %s\n", ShownText(message).c_str());
    return status;
}

// Returns 0 when the file can be read, otherwise the exit status, already reported; callers rely
// on nonzero meaning stop.
int CheckReadable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return Fail(kExitMissingFile, "cannot read " + path + ": " + std::strerror(errno));
    }
    // Opening a folder read-only would succeed, so the open below would not catch it. stat follows
    // links, so a link to a folder is turned down too.
    if (S_ISDIR(st.st_mode)) {
        return Fail(kExitMissingFile, path + " is a folder, not a media file");
    }
    // Opened without blocking: a FIFO without a writer would otherwise hold
    // the player here for ever. Whether such an input can be played is the
    // engine's to say, at once.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // stat succeeds on a file the user has no permission to read; only opening it shows that.
    if (fd < 0) {
        return Fail(kExitMissingFile, "cannot read " + path + ": " + std::strerror(errno));
    }
    close(fd);
    return 0;
}

// Turns an open result into a message and an exit status. Both callers use it before Finish and
// return its status, whatever Finish then reports.
int ReportOpenFailure(PlayerSession::OpenResult result, const PlayerSession& session,
                      const std::string& path) {
    switch (result) {
        case PlayerSession::OpenResult::Refused: {
            const std::string name = BaseName(path);
            // Only the last dot counts: "clip.tar.gz" is reported as ".gz".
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

// A negative track means none was asked for, so 0 is a real choice. A return of 0 from either
// session call counts as failure, and a failed audio choice leaves the subtitles untried.
int ApplyTrackOptions(PlayerSession& session, const Options& o) {
    if (o.audioTrack >= 0 && session.SelectAudioTrack(o.audioTrack) == 0) {
        return Fail(kExitError, "--audio-track: this engine cannot choose the audio track");
    }
    if (!o.subPath.empty() && session.SelectSubtitles(o.subPath) == 0) {
        return Fail(kExitError, "--sub: this engine cannot load a subtitle file");
    }
    return kExitOk;
}

void PrintSummary(const PlayerSession& session) {
    std::printf("summary: %s\n", session.Summary().c_str());
    std::fflush(stdout);
}

int RunVersion() {
    std::printf("vemora-play %s\n", VEMORA_PLAY_VERSION);
    std::printf("engine header %d.%d.%d\n", VEMORA_VERSION_MAJOR, VEMORA_VERSION_MINOR,
                VEMORA_VERSION_PATCH);
    // The library actually loaded: its file name carries its full version
    // (libvemora.so.MAJOR.MINOR.PATCH), whatever link pointed the loader at it.
    Dl_info where{};
    // dladdr finds the loaded object that contains CreateInstance, and realpath then follows the
    // links to the real file. If that fails, the name the loader used is printed.
    if (dladdr(reinterpret_cast<void*>(&CreateInstance), &where) != 0 &&
        where.dli_fname != nullptr) {
        char real[PATH_MAX];
        const char* file = realpath(where.dli_fname, real) != nullptr ? real : where.dli_fname;
        std::printf("engine library %s\n", file);
    }
    // What the library itself says it is, with the FFmpeg it runs on.
    if (IMediaFile* engine = CreateInstance(L"", nullptr)) {
        // The text is printed only if the command returns 1 and the major version equals the
        // header's. Without an instance or an answer the mode still succeeds with the lines
        // printed so far.
        VersionInfo version{};
        version.size = sizeof version;
        if (engine->Command(CommandGetVersion, reinterpret_cast<uintptr_t>(&version), 0, 0, 0) ==
                1 &&
            version.major == VEMORA_VERSION_MAJOR) {
            std::printf("engine %s\n", version.text);
        }
        DestroyInstance(engine);
    }
    std::fflush(stdout);
    return kExitOk;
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
    std::string json = "{\"file\":" + JsonString(o.file) +
                       ",\"video_width\":" + std::to_string(info.videoWidth) +
                       ",\"video_height\":" + std::to_string(info.videoHeight) +
                       ",\"video_codec\":" + JsonString(CodecName(info.videoCodecName)) +
                       ",\"audio_codec\":" + JsonString(CodecName(info.audioCodecName)) +
                       ",\"file_size\":" + std::to_string(info.fileSize) +
                       ",\"audio_only\":" + (audioOnly ? "true" : "false");
    // What the picture is to look like and which tracks there are, when the
    // engine tells (it needs the file opened for that).
    VideoProperties props{};
    TrackList tracks{};
    // When this returns false the members below are left out altogether, so a reader of the JSON
    // must treat them as optional.
    if (session.ReadProperties(&props, &tracks)) {
        static const char* const kMatrix[] = {"unknown", "bt601", "bt709", "bt2020"};
        static const char* const kRange[] = {"unknown", "limited", "full"};
        // Only numbers and words from the fixed tables go in here, so nothing needs JSON escaping.
        // Values beyond the tables become "unknown".
        char buf[512];
        std::snprintf(
            buf, sizeof buf,
            ",\"display_width\":%d,\"display_height\":%d,\"rotation\":%d,\"sar\":\"%d:%d\","
            "\"color_matrix\":\"%s\",\"color_range\":\"%s\",\"frame_rate\":%.3f,"
            "\"duration_ms\":%lld,\"start_ms\":%lld",
            props.displayWidth, props.displayHeight, props.rotation, props.sarNum, props.sarDen,
            props.colorMatrix < 4 ? kMatrix[props.colorMatrix] : "unknown",
            props.colorRange < 3 ? kRange[props.colorRange] : "unknown", props.frameRate,
            static_cast<long long>(props.durationMs), static_cast<long long>(props.startMs));
        json += buf;
        json += ",\"tracks\":[";
        for (uint32_t i = 0; i < tracks.count; ++i) {
            const TrackInfo& t = tracks.tracks[i];
            static const char* const kKind[] = {"", "audio", "subtitle", "subtitle-file"};
            // Codec, language and title are free text in fixed arrays: each is cut at its
            // terminator or the array's end, then escaped. A kind beyond the table gives an empty
            // string.
            json +=
                std::string(i > 0 ? "," : "") + "{\"kind\":\"" + (t.kind < 4 ? kKind[t.kind] : "") +
                "\",\"index\":" + std::to_string(t.index) +
                ",\"codec\":" + JsonString(std::string(t.codec, strnlen(t.codec, sizeof t.codec))) +
                ",\"language\":" +
                JsonString(std::string(t.language, strnlen(t.language, sizeof t.language))) +
                ",\"title\":" + JsonString(std::string(t.title, strnlen(t.title, sizeof t.title))) +
                ",\"default\":" + (t.isDefault != 0 ? "true" : "false") +
                ",\"playing\":" + (t.playing != 0 ? "true" : "false") + "}";
        }
        json += "]";
    }
    json += "}";
    std::printf("%s\n", json.c_str());
    std::fflush(stdout);
    // The JSON is already out at this point, so a failed Finish changes only the exit status.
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
    // The initialisers are positional and must follow the member order of Outputs. The files are
    // opened before the session, so they are ready for whatever opening it produces.
    if (!session.OpenOutputs({o.eventsPath, o.videoOutPath, o.audioOutPath}, &error)) {
        return Fail(kExitError, error);
    }
    const PlayerSession::OpenResult result = session.Open();
    if (result != PlayerSession::OpenResult::Opened) {
        const int status = ReportOpenFailure(result, session, o.file);
        session.Finish(&error);
        return status;
    }

    if (const int status = ApplyTrackOptions(session, o)) {
        session.Finish(&error);
        return status;
    }
    session.SetVolume(o.volume);

    CatchInterrupts();
    // Declared after the session so that it is destroyed first: its thread uses the session by
    // reference. Without audio it is never started, and Wake and Stop then have no effect.
    AudioPuller puller(session);
    if (session.hasAudio()) {
        puller.Start(o.speed);
    }
    ScriptRunner script(o.script);
    int status = kExitOk;
    for (;;) {
        const double now = session.ElapsedSeconds();
        // The puller pulls while playing and during a frame step.
        const auto pulls = [&session] { return !session.paused() || session.stepping(); };
        // Sampled before the script and CheckStep, which may change the state. If a script resumes
        // a paused session, this is false and the second call true, so the puller is woken instead
        // of sleeping out its wait of up to 5 s.
        const bool pulled = pulls();
        script.RunDue(now, session, {});
        session.CheckStep();
        if (pulls() != pulled) {
            puller.Wake();
        }
        if (script.quitRequested() || gInterrupted) {
            break;
        }
        // A negative duration means no limit; 0 stops in the first pass, after the script's due
        // actions have run.
        if (o.duration >= 0 && now >= o.duration) {
            break;
        }
        // The end alone is not enough: the script may still have actions to run.
        if (session.atEnd() && script.done()) {
            break;
        }
        // No progress is expected while paused or at the end, so neither counts as a stall.
        // Breaking out instead of returning still completes the output files.
        if (!session.paused() && !session.atEnd() &&
            std::chrono::steady_clock::now() - session.lastProgress() > kStallLimit) {
            status = Fail(kExitError, o.file + ": playback stalled (no picture, audio or end for " +
                                          std::to_string(kStallLimit.count()) + " s)");
            break;
        }
        // While paused only the script and an interrupt need looking at.
        const double step = session.paused() ? kPausedLoopStep : kLoopStep;
        // Sleeps until the script's next action, the next check or the duration, whichever is
        // first. With now at 3.0 and an action at 3.0625, the wait is 62.5 ms, cut to 62 and
        // raised to 63: the extra millisecond keeps the loop from waking just short of the
        // deadline.
        double wake = std::min(script.nextAt(), now + step);
        if (o.duration >= 0) {
            wake = std::min(wake, o.duration);
        }
        const auto wait =
            std::chrono::milliseconds(static_cast<long long>((wake - now) * 1000) + 1);
        session.WaitForEnd(wait);
    }
    // Joins the puller's thread first, so no audio pull is under way when Finish runs. The summary
    // is printed whether or not Finish succeeds.
    puller.Stop();
    if (!session.Finish(&error)) {
        PrintSummary(session);
        return Fail(kExitError, error);
    }
    PrintSummary(session);
    return status;
}

}  // namespace vplay
