// What the player's tests share: running vemora-play (and ffmpeg) as real
// processes with a time limit, a private X server, and readers for the files
// the player writes (events, YUV4MPEG2, WAV, PNG).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vemora::test {

struct ProcessResult {
    int status = -1;  // exit status; -1 when killed or not started
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Environment changes for a child: a value sets the variable, nullopt
// removes it; everything else is inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs argv[0] (searched in PATH) and waits at most timeoutSeconds; a child
// that takes longer is killed and reported as timed out.
ProcessResult RunProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         int timeoutSeconds = 120);

// Runs the built vemora-play with args. Under a sanitizer build the leak
// checker of the child also gets the player's suppressions (libraries that
// keep memory until exit on purpose: X11, Mesa, SDL's drivers).
ProcessResult RunPlayer(const std::vector<std::string>& args, const EnvChanges& env = {},
                        int timeoutSeconds = 120);

std::string PlayerPath();
// A clip of tests/player/make-player-media.sh.
std::string PlayerMedia(const std::string& name);
// The demo clip of scripts/play --demo (made in the build tree).
std::string DemoClip();

std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);

// Reading the flat JSON objects of the events file.
bool JsonHas(const std::string& line, const std::string& key);
double JsonNumber(const std::string& line, const std::string& key, double fallback = -1);
std::string JsonText(const std::string& line, const std::string& key);
bool JsonBool(const std::string& line, const std::string& key);
// The numbers of a JSON array member ("picture_rect":[1,2,3,4]).
std::vector<double> JsonNumbers(const std::string& line, const std::string& key);

// Event lines of the events file with the given code / action.
std::vector<std::string> WithCode(const std::vector<std::string>& lines, int code);
std::vector<std::string> WithAction(const std::vector<std::string>& lines,
                                    const std::string& action);

// A YUV4MPEG2 stream: geometry and the frames' bytes one after the other.
struct Y4m {
    int width = 0;
    int height = 0;
    std::vector<std::string> frames;
};
bool ReadY4m(const std::string& path, Y4m* out, std::string* error);

// A WAV file's format and PCM bytes.
struct Wav {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    std::string pcm;
};
bool ReadWav(const std::string& path, Wav* out, std::string* error);

// An RGB24 picture.
struct Rgb {
    int width = 0;
    int height = 0;
    std::string pixels;  // width * height * 3 bytes
    const uint8_t* at(int x, int y) const {
        return reinterpret_cast<const uint8_t*>(pixels.data()) + (size_t(y) * width + x) * 3;
    }
};
// Decodes a PNG file with ffmpeg.
bool ReadPng(const std::string& path, Rgb* out, std::string* error);
// Frame `index` (counted from 0, in decoding order of presentation) of a
// clip as ffmpeg shows it (turned by the display matrix, widened by the
// aspect ratio), scaled to width x height, as RGB24. moreFilters, when
// given, is appended to the filter chain (",scale=in_color_matrix=...").
bool DecodeFrameRgb(const std::string& clip, int index, int width, int height, Rgb* out,
                    std::string* error, const std::string& moreFilters = "");
// The mean of all the picture's bytes: near 0 for a black picture.
double MeanLevel(const Rgb& picture);

// A private X server (Xvfb, 1280x720, 24 bits, no GLX) for the window tests,
// on a display number it picks itself (-displayfd), so tests running at the
// same time never clash.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer();
    bool Start(std::string* error);
    // ":N"
    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};

}  // namespace vemora::test
