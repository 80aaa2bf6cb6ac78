#include "Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vplay {

namespace {

// Speeds at or above this pull audio without any pause between blocks.
constexpr double kFastestSpeed = 1000.0;

const char kHelp[] =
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
  --headless              play without a window or sound device; audio is
                          pulled on a thread of its own, as a host's audio
                          thread would
  --speed N               (headless) pull a 20 ms audio block every 20/N ms
                          (default 1, real time). Pictures follow the audio,
                          so a file with audio plays N times as fast, up to
                          what the engine sustains (at most 100 pictures a
                          second). Pulling faster than that runs the audio
                          dry: pictures fall back to their frame rate and
                          audio can be lost. N >= 1000 or "max" pulls
                          without pause
  --duration S            stop after S seconds (wall time since opening)
  --volume N              start at volume N, 0 to 100 (default 100); the
                          samples are scaled by (N/100)^3, so equal steps
                          sound equal
  --audio-track N         play audio track N (counted from 0)
  --sub FILE              show the subtitles of FILE instead of the
                          automatic choice
  --events FILE           write one JSON line per engine notification
  --video-out FILE.y4m    write every newly presented picture (YUV4MPEG2)
  --audio-out FILE.wav    write the audio pulled from the engine (WAV), as
                          the volume and mute leave it
  --script "T:ACTION ..." run each ACTION at T seconds since opening:
                            pause  resume  seek=S  seek-ms=MS  flush-audio
                            pos (log the position into the events file)
                            volume=N  mute (on / off)
                            frame-step  frame-back-step
                            audio-track=N  sub=off|auto|N|FILE
                            quit
                          and in the window only:
                            key=NAME (space left right up down f q escape
                            9 0 m comma period hash j v i)
                            click=F (click the progress bar at fraction F)
                            hover=F  press=F  release=F (the pointer on the
                            bar at fraction F: moved there, button down,
                            button up)
                            screenshot=FILE.png
  --screenshot-at T FILE.png
                          (window) write what the window shows at T seconds
                          as PNG, then carry on
  --fullscreen            (window) start in full screen
  --keep-open             (window) at the end keep the last picture on screen
                          until quit (a seek plays on)
  --info                  print the file's media information as JSON, exit
  --version               print the versions of the player and the engine
  --help                  show this help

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

bool ParseDouble(const std::string& text, double* out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(v)) {
        return false;
    }
    *out = v;
    return true;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[text.size() - suffix.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) {
            return false;
        }
    }
    return true;
}

bool ParseInt(const std::string& text, int64_t* out) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    auto [ptr, ec] = std::from_chars(first, last, *out);
    return ec == std::errc() && ptr == last && first != last;
}

const char* const kKeyNames[] = {"space",  "left",   "right", "up", "down", "f",
                                 "q",      "escape", "9",     "0",  "m",    "comma",
                                 "period", "hash",   "j",     "v",  "i"};

bool WindowOnly(ScriptAction::Kind k) {
    using K = ScriptAction::Kind;
    return k == K::Key || k == K::Click || k == K::Hover || k == K::Press || k == K::Release ||
           k == K::Screenshot;
}

bool ParseAction(const std::string& item, ScriptAction* a, std::string* error) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
        *error = "script step \"" + item + "\" is not T:ACTION";
        return false;
    }
    if (!ParseDouble(item.substr(0, colon), &a->at) || a->at < 0) {
        *error = "script step \"" + item + "\": the time is not a number of seconds >= 0";
        return false;
    }
    const std::string action = item.substr(colon + 1);
    const size_t eq = action.find('=');
    const std::string name = action.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : action.substr(eq + 1);
    const bool hasArg = eq != std::string::npos;
    using K = ScriptAction::Kind;
    struct Plain {
        const char* name;
        K kind;
    };
    static const Plain kPlain[] = {{"pause", K::Pause},
                                   {"resume", K::Resume},
                                   {"flush-audio", K::FlushAudio},
                                   {"pos", K::Pos},
                                   {"mute", K::Mute},
                                   {"frame-step", K::FrameStep},
                                   {"frame-back-step", K::FrameBackStep},
                                   {"quit", K::Quit}};
    for (const Plain& p : kPlain) {
        if (name == p.name) {
            if (hasArg) {
                *error = "script step \"" + item + "\": " + name + " takes no value";
                return false;
            }
            a->kind = p.kind;
            return true;
        }
    }
    if (name == "seek" || name == "seek-ms") {
        a->kind = name == "seek" ? K::SeekSeconds : K::SeekMs;
        if (!ParseInt(arg, &a->value) || a->value < 0) {
            *error = "script step \"" + item + "\": " + name + "= needs a whole number >= 0";
            return false;
        }
        return true;
    }
    if (name == "volume") {
        a->kind = K::Volume;
        if (!ParseInt(arg, &a->value) || a->value < 0 || a->value > 100) {
            *error = "script step \"" + item + "\": volume= needs a whole number from 0 to 100";
            return false;
        }
        return true;
    }
    if (name == "audio-track") {
        a->kind = K::AudioTrack;
        if (!ParseInt(arg, &a->value) || a->value < 0 || a->value > 9999) {
            *error = "script step \"" + item + "\": audio-track= needs a track index >= 0";
            return false;
        }
        return true;
    }
    if (name == "sub") {
        a->kind = K::Sub;
        a->text = arg;
        if (arg.empty()) {
            *error = "script step \"" + item + "\": sub= needs off, auto, a track index or a file";
            return false;
        }
        return true;
    }
    if (name == "key") {
        a->kind = K::Key;
        a->text = arg;
        if (!IsKnownKeyName(arg)) {
            *error = "script step \"" + item +
                     "\": unknown key (space, left, right, up, down, f, q, escape, 9, 0, m, "
                     "comma, period, hash, j, v, i)";
            return false;
        }
        return true;
    }
    static const Plain kPointer[] = {
        {"click", K::Click}, {"hover", K::Hover}, {"press", K::Press}, {"release", K::Release}};
    for (const Plain& p : kPointer) {
        if (name == p.name) {
            a->kind = p.kind;
            if (!ParseDouble(arg, &a->fraction) || a->fraction < 0 || a->fraction > 1) {
                *error = "script step \"" + item + "\": " + name + "= needs a fraction from 0 to 1";
                return false;
            }
            return true;
        }
    }
    if (name == "screenshot") {
        a->kind = K::Screenshot;
        a->text = arg;
        if (arg.empty()) {
            *error = "script step \"" + item + "\": screenshot= needs a file name";
            return false;
        }
        return true;
    }
    *error = "script step \"" + item + "\": unknown action \"" + name + "\"";
    return false;
}

}  // namespace

double VolumeGain(int volume) {
    const double v = std::clamp(volume, 0, 100) / 100.0;
    return v * v * v;
}

bool IsKnownKeyName(const std::string& name) {
    return std::find_if(std::begin(kKeyNames), std::end(kKeyNames),
                        [&](const char* k) { return name == k; }) != std::end(kKeyNames);
}

const char* HelpText() {
    return kHelp;
}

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
    if (!any) {
        *error = "--script is empty";
        return false;
    }
    return true;
}

ParseResult ParseOptions(int argc, char** argv, Options* o, std::string* error) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool speedGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string inlineValue;
        bool hasInline = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            inlineValue = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasInline = true;
        }
        auto value = [&](std::string* out) {
            if (hasInline) {
                *out = inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        auto flag = [&]() {
            if (hasInline) {
                *error = arg + " takes no value";
                return false;
            }
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            return ParseResult::Help;
        } else if (arg == "--version") {
            return ParseResult::Version;
        } else if (arg == "--headless") {
            if (!flag())
                return ParseResult::Error;
            o->headless = true;
        } else if (arg == "--info") {
            if (!flag())
                return ParseResult::Error;
            o->info = true;
        } else if (arg == "--fullscreen") {
            if (!flag())
                return ParseResult::Error;
            o->fullscreen = true;
        } else if (arg == "--keep-open") {
            if (!flag())
                return ParseResult::Error;
            o->keepOpen = true;
        } else if (arg == "--speed") {
            if (!value(&v))
                return ParseResult::Error;
            speedGiven = true;
            if (v == "max") {
                o->speed = kMaxSpeed;
            } else if (!ParseDouble(v, &o->speed) || o->speed <= 0) {
                *error = "--speed needs a number > 0 or \"max\"";
                return ParseResult::Error;
            } else if (o->speed >= kFastestSpeed) {
                o->speed = kMaxSpeed;
            }
        } else if (arg == "--duration") {
            if (!value(&v))
                return ParseResult::Error;
            if (!ParseDouble(v, &o->duration) || o->duration < 0) {
                *error = "--duration needs a number of seconds >= 0";
                return ParseResult::Error;
            }
        } else if (arg == "--volume") {
            int64_t n = 0;
            if (!value(&v))
                return ParseResult::Error;
            if (!ParseInt(v, &n) || n < 0 || n > 100) {
                *error = "--volume needs a whole number from 0 to 100";
                return ParseResult::Error;
            }
            o->volume = static_cast<int>(n);
        } else if (arg == "--audio-track") {
            int64_t n = 0;
            if (!value(&v))
                return ParseResult::Error;
            if (!ParseInt(v, &n) || n < 0 || n > 9999) {
                *error = "--audio-track needs a track index >= 0";
                return ParseResult::Error;
            }
            o->audioTrack = static_cast<int>(n);
        } else if (arg == "--sub") {
            if (!value(&o->subPath))
                return ParseResult::Error;
            if (o->subPath.empty()) {
                *error = "--sub needs a subtitle file";
                return ParseResult::Error;
            }
        } else if (arg == "--events") {
            if (!value(&o->eventsPath))
                return ParseResult::Error;
        } else if (arg == "--video-out") {
            if (!value(&o->videoOutPath))
                return ParseResult::Error;
            if (!EndsWithNoCase(o->videoOutPath, ".y4m")) {
                *error = "--video-out writes YUV4MPEG2 only: the file name must end in .y4m (" +
                         o->videoOutPath + " does not)";
                return ParseResult::Error;
            }
        } else if (arg == "--audio-out") {
            if (!value(&o->audioOutPath))
                return ParseResult::Error;
        } else if (arg == "--script") {
            if (!value(&v) || !ParseScript(v, &o->script, error))
                return ParseResult::Error;
        } else if (arg == "--screenshot-at") {
            if (hasInline || i + 2 >= args.size()) {
                *error = "--screenshot-at needs a time and a file: --screenshot-at T FILE.png";
                return ParseResult::Error;
            }
            ScriptAction a;
            a.kind = ScriptAction::Kind::Screenshot;
            if (!ParseDouble(args[i + 1], &a.at) || a.at < 0) {
                *error = "--screenshot-at: the time is not a number of seconds >= 0";
                return ParseResult::Error;
            }
            a.text = args[i + 2];
            i += 2;
            o->script.push_back(a);
        } else if (arg == "--") {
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
            if (!o->file.empty()) {
                *error = "only one FILE can be played";
                return ParseResult::Error;
            }
            o->file = arg;
        }
    }
    if (o->file.empty()) {
        *error = "no FILE given (see --help)";
        return ParseResult::Error;
    }
    if (speedGiven && !o->headless) {
        *error = "--speed works with --headless only (the window plays at the sound card's pace)";
        return ParseResult::Error;
    }
    if (o->headless) {
        for (const ScriptAction& a : o->script) {
            if (WindowOnly(a.kind)) {
                *error =
                    "key=, click=, hover=, press=, release=, screenshot= and --screenshot-at "
                    "need the window "
                    "(drop --headless)";
                return ParseResult::Error;
            }
        }
        if (o->fullscreen || o->keepOpen) {
            *error = "--fullscreen and --keep-open need the window (drop --headless)";
            return ParseResult::Error;
        }
    }
    std::stable_sort(o->script.begin(), o->script.end(),
                     [](const ScriptAction& a, const ScriptAction& b) { return a.at < b.at; });
    return ParseResult::Run;
}

}  // namespace vplay
