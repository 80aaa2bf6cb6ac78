/*
 * Turns the command line into an Options object and builds the help text, both from the one table
 * kOptions. ParseOptions finds each argument's entry, has TakeValues collect its values and calls
 * the entry's apply function, which checks them and stores them. Script text takes a path of its
 * own through ParseScript and ParseAction, which look action names up in small tables by the kind
 * of value they take. Rules between options are checked after the whole line is read, and the
 * script is then sorted by time. Failures stop the parsing with a message in *error, and the
 * Options may then be partly filled.
 */
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <sstream>

namespace vplay {

namespace {

// Speeds at or above this pull audio without any pause between blocks.
constexpr double kFastestSpeed = 1000.0;

// The text of --help before and after the options, which come from kOptions.
const char kHelpIntro[] =
    R"(Usage: vemora-play [options] FILE
       vemora-play --headless [options] FILE
       vemora-play --info FILE

Plays a media file with the Vemora engine: in a window with sound, or
headless (no window, no sound device) for scripts, tests and benchmarks.

Window controls:
  space              pause / resume
  left, right        seek 5 seconds back / forward
  down, up           seek 60 seconds back / forward
  , .                one picture back / forward (and paused there)
  9, 0, mouse wheel  volume down / up
  m                  mute on / off
  #                  next audio track
  j                  next subtitle (the embedded tracks, the file beside
                     the media, off)
  v                  subtitles on / off
  i                  show the file's properties
  f, double-click    full screen on / off
  q, Esc             quit (Esc in full screen leaves full screen)
  the bar            along the bottom: position and duration; under the
                     pointer it grows and shows the time there; click or
                     drag to seek
Position, duration and a pause mark show for 1.5 s after each action and
while paused; the pointer hides after 1 s without movement.

Options:
)";

// The newline right after the opening parenthesis is part of the text and gives the blank line
// after the last option. The event fields and exit statuses are written by hand here, so a change
// to either needs a change to this text.
const char kHelpOutro[] = R"(
Without --duration, playback stops after the end of the stream, once every
--script action has run.

Events file: one JSON object per line, "t" the wall milliseconds since
opening, then
  {"t":..,"code":2049,"width":W,"height":H,"size":BYTES,"crc32":N,
   "new":true|false,"picture":K,"audio_ms":A,"pts_ms":T}
                                a picture (K counts new pictures, A the
                                audio pulled so far, T its time as the
                                engine gives it, -1 for its own stills)
  {"t":..,"code":2050}  end of stream    {"t":..,"code":2053}  open failed
  {"t":..,"code":2054}  started          {"t":..,"code":2055,"level":L,"text":".."}
  {"t":..,"action":"pause"|"resume"|"seek"|"seek-ms"|"flush-audio"|"key"|..}
  {"t":..,"action":"pos","pos_ms":P,"duration_ms":D}
  {"t":..,"action":"screenshot","file":"..","picture":K,"pos_ms":P,
   "picture_rect":[X,Y,W,H],"osd":true|false,"osd_rect":[..],..}
  {"t":..,"action":"audio-latency","ms":L}  the sound device's delay, as
                                            told to the engine
  {"t":..,"summary":true,"pictures":K,"audio_ms":A,"end_reached":true|false}
A picture is new unless the engine re-sends it: it re-sends the last picture
only while paused or after the end of the stream, so pictures that arrive
while paused, or after end of stream until the next seek, are re-deliveries,
and so are the black pictures shown before the first decoded one.
--video-out writes the new pictures only.

Exit status:
  0  played to the end, stopped by --duration, or quit
  1  usage error, an output file that cannot be written, or another failure
  2  the engine could not open the file (EventOpenFailed)
  3  refused: the file's extension is not a media extension
  4  FILE does not exist or cannot be read
  5  no display for the window (play with --headless instead)
)";

// Takes the text as a number only if strtod uses it up: "1.5" passes, "1.5x" and "" do not. *out
// is untouched on failure.
bool ParseDouble(const std::string& text, double* out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The errno test catches numbers out of range such as 1e999. isfinite is for "inf" and "nan",
    // which strtod accepts as valid input.
    if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(v)) {
        return false;
    }
    *out = v;
    return true;
}

// Only the text is folded to lower case, so the suffix must be given in lower case: "Clip.Y4M"
// ends in ".y4m".
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[text.size() - suffix.size() + i];
        // tolower is undefined for negative values, which a plain char above 127 can have; hence
        // the cast.
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) {
            return false;
        }
    }
    return true;
}

// Unlike ParseDouble this takes no leading spaces. On false *out may already have changed: "12x"
// stores 12 and then fails because text is left over.
bool ParseInt(const std::string& text, int64_t* out) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars does not accept a plus sign, so it is skipped here: "+5" gives 5. A lone "+"
    // leaves an empty range and fails.
    if (first != last && *first == '+') {
        ++first;
    }
    auto [ptr, ec] = std::from_chars(first, last, *out);
    return ec == std::errc() && ptr == last && first != last;
}

// The largest int64_t as the limit means that only overflow, which from_chars reports, is refused.
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
constexpr int64_t kMaxTrack = 9999;  // the largest audio track index taken

// A whole number from 0 to most.
bool ParseWholeNumber(const std::string& text, int64_t most, int64_t* out) {
    // The order matters: *out is compared only after the parse has succeeded. A number out of
    // range is still left in *out, so callers must go by the result.
    return ParseInt(text, out) && *out >= 0 && *out <= most;
}

// Spelled out again in the unknown-key message of ParseAction and in the help of --script; a new
// key has to be added in all three.
const char* const kKeyNames[] = {"space",  "left",   "right", "up", "down", "f",
                                 "q",      "escape", "9",     "0",  "m",    "comma",
                                 "period", "hash",   "j",     "v",  "i"};

using K = ScriptAction::Kind;

// CheckTogether uses this to refuse such actions with --headless. A new action that needs the
// window must be added here, or it would get through to a headless run.
bool WindowOnly(K k) {
    return k == K::Key || k == K::Click || k == K::Hover || k == K::Press || k == K::Release ||
           k == K::Screenshot;
}

// The script's actions by what they take.
struct PlainAction {
    const char* name;
    K kind;
};
// The name alone decides the kind; giving one of these a value is an error, even an empty one as
// in "pause=".
const PlainAction kPlainActions[] = {{"pause", K::Pause},
                                     {"resume", K::Resume},
                                     {"flush-audio", K::FlushAudio},
                                     {"pos", K::Pos},
                                     {"mute", K::Mute},
                                     {"frame-step", K::FrameStep},
                                     {"frame-back-step", K::FrameBackStep},
                                     {"quit", K::Quit}};
struct NumberAction {
    const char* name;
    K kind;
    // The largest value allowed, itself included; the smallest is 0.
    int64_t most;
    const char* needs;  // the message when the value is not a number up to most
};
const NumberAction kNumberActions[] = {
    {"seek", K::SeekSeconds, kNoLimit, "seek= needs a whole number >= 0"},
    {"seek-ms", K::SeekMs, kNoLimit, "seek-ms= needs a whole number >= 0"},
    {"volume", K::Volume, 100, "volume= needs a whole number from 0 to 100"},
    {"audio-track", K::AudioTrack, kMaxTrack, "audio-track= needs a track index >= 0"}};
struct TextAction {
    const char* name;
    K kind;
    const char* needs;  // the message when the text is empty
};
// The text is checked for being non-empty and nothing more: whether sub= names a track, a mode or
// a file is not settled at this stage.
const TextAction kTextActions[] = {{"sub", K::Sub, "sub= needs off, auto, a track index or a file"},
                                   {"screenshot", K::Screenshot, "screenshot= needs a file name"}};
// A fraction of the progress bar, from 0 to 1.
const PlainAction kPointerActions[] = {
    {"click", K::Click}, {"hover", K::Hover}, {"press", K::Press}, {"release", K::Release}};

// Works for any table whose entries have a name, with the length taken from the array type. The
// match is exact and respects case; nullptr means not found, which lets ParseAction try one table
// after another.
template <typename Entry, size_t N>
const Entry* FindByName(const Entry (&table)[N], const std::string& name) {
    for (const Entry& e : table) {
        if (name == e.name) {
            return &e;
        }
    }
    return nullptr;
}

// Reads one step: "2.5:seek=60" gives at 2.5, kind SeekSeconds and value 60. On false *a may be
// half filled and must be thrown away, as ParseScript does.
bool ParseAction(const std::string& item, ScriptAction* a, std::string* error) {
    // The first colon ends the time, so later ones stay in the value: "3:sub=a:b.srt" keeps the
    // file name a:b.srt.
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
        *error = "script step \"" + item + "\" is not T:ACTION";
        return false;
    }
    const std::string where = "script step \"" + item + "\": ";
    if (!ParseDouble(item.substr(0, colon), &a->at) || a->at < 0) {
        *error = where + "the time is not a number of seconds >= 0";
        return false;
    }
    const std::string action = item.substr(colon + 1);
    // Again the first sign counts, so a file name may contain "=". Without one, find gives npos
    // and substr takes the whole action as the name.
    const size_t eq = action.find('=');
    const std::string name = action.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : action.substr(eq + 1);
    // Kept apart from arg because "pause" and "pause=" both leave arg empty, and only the second
    // is an error.
    const bool hasArg = eq != std::string::npos;
    if (const PlainAction* p = FindByName(kPlainActions, name)) {
        if (hasArg) {
            *error = where + name + " takes no value";
            return false;
        }
        a->kind = p->kind;
        return true;
    }
    if (const NumberAction* n = FindByName(kNumberActions, name)) {
        a->kind = n->kind;
        // A missing value needs no test of its own: "seek" leaves arg empty, which is not a number
        // and gives the same message.
        if (!ParseWholeNumber(arg, n->most, &a->value)) {
            *error = where + n->needs;
            return false;
        }
        return true;
    }
    if (const TextAction* t = FindByName(kTextActions, name)) {
        a->kind = t->kind;
        a->text = arg;
        if (arg.empty()) {
            *error = where + t->needs;
            return false;
        }
        return true;
    }
    if (name == "key") {
        a->kind = K::Key;
        a->text = arg;
        if (!IsKnownKeyName(arg)) {
            *error = where +
                     "unknown key (space, left, right, up, down, f, q, escape, 9, 0, m, "
                     "comma, period, hash, j, v, i)";
            return false;
        }
        return true;
    }
    // These share the PlainAction type but, unlike the plain actions, need a value, so they have a
    // separate table and branch.
    if (const PlainAction* p = FindByName(kPointerActions, name)) {
        a->kind = p->kind;
        // Both ends are allowed: 0 is the start of the bar and 1 its end.
        if (!ParseDouble(arg, &a->fraction) || a->fraction < 0 || a->fraction > 1) {
            *error = where + name + "= needs a fraction from 0 to 1";
            return false;
        }
        return true;
    }
    *error = where + "unknown action \"" + name + "\"";
    return false;
}

// ---- The options ------------------------------------------------------------

// What ParseOptions fills, and what it notes on the way.
struct Parsing {
    Options* options;
    // The speed itself cannot show whether the option was used, as "--speed 1" equals the default.
    // CheckTogether needs to know, to refuse it in the window.
    bool speedGiven = false;
};

enum class Takes {
    Nothing,      // a flag: --name=VALUE is an error
    Value,        // --name VALUE or --name=VALUE
    TimeAndFile,  // --name T FILE, no = form
    Stops,        // ends the parsing at once; a =VALUE is not read
};

// An option's effect with its values (none, one, or time and file): Run to
// go on, Help or Version to stop there, Error with *error set.
using Values = std::span<const std::string>;
using Apply = ParseResult (*)(Parsing& p, Values values, std::string* error);

struct OptionEntry {
    const char* name;   // "--speed"
    const char* alias;  // another spelling ("-h"), or nullptr
    const char* usage;  // as --help shows it: "--speed N"
    Takes takes;
    Apply apply;
    const char* help;  // its lines in --help
};

// The field is a template argument, so each use, such as SetFlag<&Options::info>, is an ordinary
// function that fits the Apply pointer in the table.
template <bool Options::*field>
ParseResult SetFlag(Parsing& p, Values, std::string*) {
    p.options->*field = true;
    return ParseResult::Run;
}

// Reads values[0] without a check, so it may be used only in entries with Takes::Value, for which
// TakeValues supplies exactly one. The text is stored as given, even when empty.
template <std::string Options::*field>
ParseResult SetText(Parsing& p, Values values, std::string*) {
    p.options->*field = values[0];
    return ParseResult::Run;
}

// "2" is stored as 2, while "max", 1000 and above all become kMaxSpeed, so later code has one
// value to test for pulling without pause. A speed of 999 stays as it is.
ParseResult ApplySpeed(Parsing& p, Values values, std::string* error) {
    double& speed = p.options->speed;
    p.speedGiven = true;
    if (values[0] == "max") {
        speed = kMaxSpeed;
    } else if (!ParseDouble(values[0], &speed) || speed <= 0) {
        *error = "--speed needs a number > 0 or \"max\"";
        return ParseResult::Error;
    } else if (speed >= kFastestSpeed) {
        speed = kMaxSpeed;
    }
    return ParseResult::Run;
}

ParseResult ApplyDuration(Parsing& p, Values values, std::string* error) {
    // Negative values are refused because the headless loop reads a negative duration as no limit.
    if (!ParseDouble(values[0], &p.options->duration) || p.options->duration < 0) {
        *error = "--duration needs a number of seconds >= 0";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

// A whole number from 0 to most into *out, or the message.
ParseResult SetWholeNumber(const std::string& text, int64_t most, int* out, const char* message,
                           std::string* error) {
    // Parsed into a local, so *out keeps its old value on failure. The cast to int below loses
    // nothing as long as most fits in an int; the callers pass 100 and 9999.
    int64_t n = 0;
    if (!ParseWholeNumber(text, most, &n)) {
        *error = message;
        return ParseResult::Error;
    }
    *out = static_cast<int>(n);
    return ParseResult::Run;
}

ParseResult ApplyVolume(Parsing& p, Values values, std::string* error) {
    return SetWholeNumber(values[0], 100, &p.options->volume,
                          "--volume needs a whole number from 0 to 100", error);
}

ParseResult ApplyAudioTrack(Parsing& p, Values values, std::string* error) {
    return SetWholeNumber(values[0], kMaxTrack, &p.options->audioTrack,
                          "--audio-track needs a track index >= 0", error);
}

ParseResult ApplySub(Parsing& p, Values values, std::string* error) {
    p.options->subPath = values[0];
    // "--sub=" brings an empty text here. It must be refused, since an empty subPath means that no
    // subtitles were asked for and the option would silently do nothing.
    if (p.options->subPath.empty()) {
        *error = "--sub needs a subtitle file";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

ParseResult ApplyVideoOut(Parsing& p, Values values, std::string* error) {
    p.options->videoOutPath = values[0];
    // The test ignores case, so CLIP.Y4M is accepted.
    if (!EndsWithNoCase(values[0], ".y4m")) {
        *error = "--video-out writes YUV4MPEG2 only: the file name must end in .y4m (" + values[0] +
                 " does not)";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

// ParseScript appends, so several --script options and --screenshot-at add up to one script.
ParseResult ApplyScript(Parsing& p, Values values, std::string* error) {
    return ParseScript(values[0], &p.options->script, error) ? ParseResult::Run
                                                             : ParseResult::Error;
}

// Makes the same action as screenshot= in a script, but the file name is an argument of its own
// and so may contain spaces, at which a script is split.
ParseResult ApplyScreenshotAt(Parsing& p, Values values, std::string* error) {
    ScriptAction a;
    a.kind = ScriptAction::Kind::Screenshot;
    if (!ParseDouble(values[0], &a.at) || a.at < 0) {
        *error = "--screenshot-at: the time is not a number of seconds >= 0";
        return ParseResult::Error;
    }
    a.text = values[1];
    p.options->script.push_back(a);
    return ParseResult::Run;
}

// Any result but Run makes ParseOptions return at once, before the rules between options are
// checked; that is why --help works without a FILE. A mistake earlier on the line is still
// reported first.
ParseResult StopForHelp(Parsing&, Values, std::string*) {
    return ParseResult::Help;
}

ParseResult StopForVersion(Parsing&, Values, std::string*) {
    return ParseResult::Version;
}

// Every option, in the order --help lists them.
const OptionEntry kOptions[] = {
    {"--headless", nullptr, "--headless", Takes::Nothing, SetFlag<&Options::headless>,
     "play without a window or sound device; audio is\n"
     "pulled on a thread of its own, as a host's audio\n"
     "thread would"},
    {"--speed", nullptr, "--speed N", Takes::Value, ApplySpeed,
     "(headless) pull a 20 ms audio block every 20/N ms\n"
     "(default 1, real time). Pictures follow the audio,\n"
     "so a file with audio plays N times as fast, up to\n"
     "what the engine sustains (at most 100 pictures a\n"
     "second). Pulling faster than that runs the audio\n"
     "dry: pictures fall back to their frame rate and\n"
     "audio can be lost. N >= 1000 or \"max\" pulls\n"
     "without pause"},
    {"--duration", nullptr, "--duration S", Takes::Value, ApplyDuration,
     "stop after S seconds (wall time since opening)"},
    {"--volume", nullptr, "--volume N", Takes::Value, ApplyVolume,
     "start at volume N, 0 to 100 (default 100); the\n"
     "samples are scaled by (N/100)^3, so equal steps\n"
     "sound equal"},
    {"--audio-track", nullptr, "--audio-track N", Takes::Value, ApplyAudioTrack,
     "play audio track N (counted from 0)"},
    {"--sub", nullptr, "--sub FILE", Takes::Value, ApplySub,
     "show the subtitles of FILE instead of the\n"
     "automatic choice"},
    {"--events", nullptr, "--events FILE", Takes::Value, SetText<&Options::eventsPath>,
     "write one JSON line per engine notification"},
    {"--video-out", nullptr, "--video-out FILE.y4m", Takes::Value, ApplyVideoOut,
     "write every newly presented picture (YUV4MPEG2)"},
    {"--audio-out", nullptr, "--audio-out FILE.wav", Takes::Value, SetText<&Options::audioOutPath>,
     "write the audio pulled from the engine (WAV), as\n"
     "the volume and mute leave it"},
    {"--script", nullptr, "--script \"T:ACTION ...\"", Takes::Value, ApplyScript,
     "run each ACTION at T seconds since opening:\n"
     "  pause  resume  seek=S  seek-ms=MS  flush-audio\n"
     "  pos (log the position into the events file)\n"
     "  volume=N  mute (on / off)\n"
     "  frame-step  frame-back-step\n"
     "  audio-track=N  sub=off|auto|N|FILE\n"
     "  quit\n"
     "and in the window only:\n"
     "  key=NAME (space left right up down f q escape\n"
     "  9 0 m comma period hash j v i)\n"
     "  click=F (click the progress bar at fraction F)\n"
     "  hover=F  press=F  release=F (the pointer on the\n"
     "  bar at fraction F: moved there, button down,\n"
     "  button up)\n"
     "  screenshot=FILE.png"},
    {"--screenshot-at", nullptr, "--screenshot-at T FILE.png", Takes::TimeAndFile,
     ApplyScreenshotAt,
     "(window) write what the window shows at T seconds\n"
     "as PNG, then carry on"},
    {"--fullscreen", nullptr, "--fullscreen", Takes::Nothing, SetFlag<&Options::fullscreen>,
     "(window) start in full screen"},
    {"--keep-open", nullptr, "--keep-open", Takes::Nothing, SetFlag<&Options::keepOpen>,
     "(window) at the end keep the last picture on screen\n"
     "until quit (a seek plays on)"},
    {"--info", nullptr, "--info", Takes::Nothing, SetFlag<&Options::info>,
     "print the file's media information as JSON, exit"},
    {"--version", nullptr, "--version", Takes::Stops, StopForVersion,
     "print the versions of the player and the engine"},
    {"--help", "-h", "--help", Takes::Stops, StopForHelp, "show this help"},
};

// The column at which --help starts an option's description.
constexpr size_t kHelpColumn = 26;

// An alias such as -h is not listed, as only usage is printed.
std::string BuildHelp() {
    std::string text = kHelpIntro;
    for (const OptionEntry& option : kOptions) {
        std::string line = std::string("  ") + option.usage;
        // "  --speed N" has 11 characters and is padded to 26, with its description on the same
        // line. "  --screenshot-at T FILE.png" has 28, so it gets a line to itself.
        if (line.size() < kHelpColumn) {
            line.resize(kHelpColumn, ' ');
        } else {
            text += line + "\n";  // a long usage has its description below it
            line.assign(kHelpColumn, ' ');
        }
        std::istringstream lines(option.help);
        // The loop's step resets line to blanks, so the usage stands before the first line of the
        // description and the following lines are indented to the same column.
        for (std::string help; std::getline(lines, help); line.assign(kHelpColumn, ' ')) {
            text += line + help + "\n";
        }
    }
    return text + kHelpOutro;
}

// Needs the full name without any =VALUE, which ParseOptions has cut off before; shortened names
// are not recognised.
const OptionEntry* FindOption(const std::string& arg) {
    for (const OptionEntry& option : kOptions) {
        if (arg == option.name || (option.alias != nullptr && arg == option.alias)) {
            return &option;
        }
    }
    return nullptr;
}

// The values an option takes: from its =VALUE or from the arguments after
// args[*i], which *i then moves past.
bool TakeValues(const OptionEntry& option, const std::vector<std::string>& args, size_t* i,
                const std::optional<std::string>& inlineValue, std::vector<std::string>* values,
                std::string* error) {
    switch (option.takes) {
        case Takes::Nothing:
            if (inlineValue) {
                *error = std::string(option.name) + " takes no value";
                return false;
            }
            return true;
        case Takes::Value:
            if (inlineValue) {
                values->push_back(*inlineValue);
                return true;
            }
            // With three arguments and *i at 2 there is nothing after the option, so 3 >= 3
            // reports the missing value.
            if (*i + 1 >= args.size()) {
                *error = std::string(option.name) + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like: in "--volume -5" the -5 is the
            // value, and the message is about the volume, not an unknown option. Advancing *i
            // keeps the caller from reading it again as an option or FILE.
            values->push_back(args[++*i]);
            return true;
        case Takes::TimeAndFile:
            if (inlineValue || *i + 2 >= args.size()) {
                *error = std::string(option.name) + " needs a time and a file: " + option.usage;
                return false;
            }
            // The end of the range is exclusive, so +1 to +3 copies two arguments, the time and
            // then the file, in the order ApplyScreenshotAt reads them.
            values->assign(args.begin() + *i + 1, args.begin() + *i + 3);
            *i += 2;
            return true;
        case Takes::Stops:
            return true;
    }
    return true;
}

// The rules between options, once all are read.
bool CheckTogether(const Parsing& p, std::string* error) {
    const Options& o = *p.options;
    // Applies to --info as well, because all modes but help and version, which have returned by
    // now, need a file.
    if (o.file.empty()) {
        *error = "no FILE given (see --help)";
        return false;
    }
    if (p.speedGiven && !o.headless) {
        *error = "--speed works with --headless only (the window plays at the sound card's pace)";
        return false;
    }
    if (o.headless) {
        // The script holds the --screenshot-at actions too, so one loop covers both, and the
        // message names both.
        for (const ScriptAction& a : o.script) {
            if (WindowOnly(a.kind)) {
                *error =
                    "key=, click=, hover=, press=, release=, screenshot= and --screenshot-at "
                    "need the window "
                    "(drop --headless)";
                return false;
            }
        }
        if (o.fullscreen || o.keepOpen) {
            *error = "--fullscreen and --keep-open need the window (drop --headless)";
            return false;
        }
    }
    return true;
}

}  // namespace

// The cube makes 50 give 0.125. Values outside 0 to 100 are clamped, so the gain stays between 0
// and 1: 0 is silence and 100 leaves the samples unchanged.
double VolumeGain(int volume) {
    const double v = std::clamp(volume, 0, 100) / 100.0;
    return v * v * v;
}

// The comparison respects case, and an empty name is unknown, so "key=" fails in ParseAction.
bool IsKnownKeyName(const std::string& name) {
    return std::find_if(std::begin(kKeyNames), std::end(kKeyNames),
                        [&](const char* k) { return name == k; }) != std::end(kKeyNames);
}

const char* HelpText() {
    // Built on the first call and kept until the program ends, so the returned pointer stays valid
    // and callers must not free it.
    static const std::string text = BuildHelp();
    return text.c_str();
}

// Steps are separated by white space, so no value in a script can contain a space. "1:pause
// 3:resume" appends two actions in the order written; sorting is left to ParseOptions. After an
// error the steps before the bad one remain in *out.
bool ParseScript(const std::string& text, std::vector<ScriptAction>* out, std::string* error) {
    std::istringstream in(text);
    std::string item;
    bool any = false;
    while (in >> item) {
        ScriptAction a;
        if (!ParseAction(item, &a, error)) {
            return false;
        }
        out->push_back(a);
        any = true;
    }
    // Text of nothing but spaces yields no step, which is an error here and not an empty script.
    if (!any) {
        *error = "--script is empty";
        return false;
    }
    return true;
}

ParseResult ParseOptions(int argc, char** argv, Options* o, std::string* error) {
    // Skips the program name in argv[0], so argc must be at least 1. The copy lets TakeValues look
    // ahead by index.
    const std::vector<std::string> args(argv + 1, argv + argc);
    Parsing p{o};
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;  // of --name=VALUE
        // The first "=" splits, so "--script=1:seek=5" gives the value 1:seek=5. Arguments without
        // the leading "--" are left whole, which keeps a file name such as a=b.mkv intact.
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            inlineValue = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        if (const OptionEntry* option = FindOption(arg)) {
            std::vector<std::string> values;
            if (!TakeValues(*option, args, &i, inlineValue, &values, error)) {
                return ParseResult::Error;
            }
            if (const ParseResult r = option->apply(p, values, error); r != ParseResult::Run) {
                return r;
            }
        } else if (arg == "--") {
            // What follows "--" is a file name even when it starts with a dash, as in "--
            // -clip.mkv", and there may be just one. With nothing after it, a FILE given earlier
            // stands.
            if (i + 1 < args.size()) {
                if (!o->file.empty() || i + 2 < args.size()) {
                    *error = "only one FILE can be played";
                    return ParseResult::Error;
                }
                o->file = args[i + 1];
            }
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg + " (see --help)";
            return ParseResult::Error;
        } else {
            // A lone "-" also gets here and counts as a file name, since the branch above asks for
            // more than one character.
            if (!o->file.empty()) {
                *error = "only one FILE can be played";
                return ParseResult::Error;
            }
            o->file = arg;
        }
    }
    // Checked after the loop, so the order of the options does not matter: --speed may come before
    // --headless.
    if (!CheckTogether(p, error)) {
        return ParseResult::Error;
    }
    // Brings the steps of all --script and --screenshot-at options into one order by time. The
    // sort is stable so that steps with equal times keep the order they were given in: "1:pause
    // 1:seek=5" pauses first.
    std::stable_sort(o->script.begin(), o->script.end(),
                     [](const ScriptAction& a, const ScriptAction& b) { return a.at < b.at; });
    return ParseResult::Run;
}

}  // namespace vplay
