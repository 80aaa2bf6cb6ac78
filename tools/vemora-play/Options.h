// The command line of vemora-play: options, the --script language and the
// help text. Parsing is pure: no file is touched here.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vplay {

// Exit statuses, shared by the window and the headless mode.
enum ExitStatus : int {
    kExitOk = 0,           // played to the end, stopped by --duration, or quit
    kExitError = 1,        // usage error, unwritable output, stalled playback, other failure
    kExitOpenFailed = 2,   // the engine sent EventOpenFailed
    kExitRefused = 3,      // Open returned 0 without an event: not a media extension
    kExitMissingFile = 4,  // FILE does not exist or cannot be read
    kExitNoDisplay = 5,    // window mode without a display
};

// One timed step of a --script (or a --screenshot-at).
struct ScriptAction {
    enum class Kind {
        Pause,
        Resume,
        SeekSeconds,  // value: seconds
        SeekMs,       // value: milliseconds
        FlushAudio,
        Pos,  // logs GetPosEx into the events file
        Quit,
        Volume,         // value: 0 to 100
        Mute,           // mute on / off
        FrameStep,      // one picture forward, then paused
        FrameBackStep,  // one picture back, then paused
        AudioTrack,     // value: audio track index
        Sub,            // text: "off", "auto", a track index or a subtitle file
        Key,            // window only; text: key name
        Click,          // window only; fraction: where on the progress bar
        Hover,          // window only; fraction: the pointer moves there on the bar
        Press,          // window only; fraction: the button goes down there on the bar
        Release,        // window only; fraction: the button comes up there on the bar
        Screenshot,     // window only; text: PNG path
    };
    double at = 0;  // seconds since the file was opened (wall time)
    Kind kind = Kind::Pos;
    int64_t value = 0;
    double fraction = 0;
    std::string text;
};

struct Options {
    std::string file;
    bool headless = false;
    bool info = false;
    bool fullscreen = false;
    bool keepOpen = false;
    double speed = 1.0;    // infinity: as fast as possible
    double duration = -1;  // seconds; negative: until the end
    std::string eventsPath;
    std::string videoOutPath;
    std::string audioOutPath;
    std::string subPath;               // --sub: a subtitle file instead of the automatic choice
    int audioTrack = -1;               // --audio-track; negative: the engine's choice
    int volume = 100;                  // --volume, 0 to 100
    std::vector<ScriptAction> script;  // sorted by time; equal times keep their order
};

enum class ParseResult { Run, Help, Version, Error };

// Parses argv. On Error, *error holds a one-line explanation.
ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* error);

// Parses one --script text ("T:ACTION T:ACTION ...") and appends its steps.
bool ParseScript(const std::string& text, std::vector<ScriptAction>* out, std::string* error);

// The text --help prints.
const char* HelpText();

// The key names key=NAME accepts.
bool IsKnownKeyName(const std::string& name);

// The amplitude factor of a volume from 0 to 100: a cubic curve, so that
// equal steps sound like equal steps; 100 leaves the samples as they are.
double VolumeGain(int volume);

constexpr double kMaxSpeed = std::numeric_limits<double>::infinity();

}  // namespace vplay
