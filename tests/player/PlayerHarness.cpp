/*
 * Starts child processes for the player's tests and turns what they print or write into values a
 * test can compare. RunProcess is the common path: RunPlayer adds the player's path and
 * environment to it, and the picture readers run ffmpeg through it and check the size of the raw
 * bytes that come back. The event readers all locate a member by plain text search through
 * FindKey, so they work on one line of flat JSON at a time. The file readers check a header before
 * they use its offsets, and return false with a message in error. XServer keeps its child running
 * between Start and the destructor, and both it and RunProcess end a child through EndChild.
 */
#include "PlayerHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vemora::test {

namespace {

using Clock = std::chrono::steady_clock;

// Leaves out each inherited variable that changes names, then appends those that have a value. A
// nullopt entry is therefore simply never added back, and a replaced variable does not appear
// twice.
std::vector<std::string> BuildEnvironment(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Cuts at the first '=', so "A=b=c" has the name "A".
        const std::string name = entry.substr(0, entry.find('='));
        if (changes.count(name) == 0) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    return env;
}

// The pointers lead into the given strings, which must outlive the result and stay unmodified
// while it is in use. exec finds the end of the array by the null pointer added last.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Kills and reaps a child, waiting a little for a clean end first.
void EndChild(int pid) {
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        // With WNOHANG waitpid returns 0 while the child still runs, so the loop looks again every
        // 20 ms for up to 5 seconds.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait can block; it collects the child so that no zombie
    // stays behind.
    waitpid(pid, nullptr, 0);
}

// Returns the offset just past the colon, or npos. In {"code":7} the quoted key starts at 1 and is
// 7 characters long, so the result is 8, the offset of the 7. No space is allowed between the key
// and its colon.
size_t FindKey(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    const size_t at = line.find(quoted);
    return at == std::string::npos ? at : at + quoted.size();
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const EnvChanges& changes,
                         int timeoutSeconds) {
    ProcessResult result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec drops the child's original pipe ends at exec; only the copies made by dup2,
    // which do not carry the flag, stay open in the new program.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        result.err = "pipe failed";
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        result.err = "pipe failed";
        return result;
    }
    // args and env own the text that cargs and cenv point to, so they have to stay alive until the
    // exec in the child.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = BuildEnvironment(changes);
    std::vector<char*> cargs = CStrings(args);
    std::vector<char*> cenv = CStrings(env);
    const int pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        execvpe(cargs[0], cargs.data(), cenv.data());
        // Reached only when exec failed. stderr is already the pipe, so the text arrives in
        // result.err, with status 127 as a shell would report it. _exit skips the exit handlers
        // and stdio buffers copied from the test process.
        std::fprintf(stderr, "cannot run %s: %s\n", cargs[0], std::strerror(errno));
        _exit(127);
    }
    // The parent has to give up its write ends, or read would never report end of file and the
    // loop below would run into the time limit.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = "fork failed";
        return result;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Counts the pipes that have not reached end of file. Both are served in one loop, because a
    // child blocked on a full stderr pipe would never finish its stdout.
    int open = 2;
    char buf[65536];
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can arrive while data is still buffered, so a hang-up also leads to read,
            // and only its result 0 ends the pipe.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe stays in the array
                // without waking it again.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    // The output gathered so far is kept, and status keeps its initial -1.
    if (result.timedOut) {
        EndChild(pid);
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status; it gets -1 and a note with the signal number
    // in err.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status)) {
        result.err += "\n[killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    }
    return result;
}

// The path is not checked here; when the program is missing, RunProcess reports status 127.
std::string PlayerPath() {
    return std::string(VEMORA_BINARY_DIR) + "/tools/vemora-play/vemora-play";
}

std::string PlayerMedia(const std::string& name) {
    return std::string(VEMORA_PLAYER_MEDIA_DIR) + "/" + name;
}

std::string DemoClip() {
    return std::string(VEMORA_BINARY_DIR) + "/demo/demo.mp4";
}

ProcessResult RunPlayer(const std::vector<std::string>& args, const EnvChanges& env,
                        int timeoutSeconds) {
    std::vector<std::string> argv = {PlayerPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    EnvChanges changes = env;
#if defined(__SANITIZE_ADDRESS__)
    // An entry from the caller wins, even a nullopt that removes the variable. A value merely
    // inherited from the test's environment is replaced.
    if (changes.count("LSAN_OPTIONS") == 0) {
        changes["LSAN_OPTIONS"] =
            std::string("suppressions=") + VEMORA_PLAYER_LSAN_SUPP + ":print_suppressions=0";
    }
#endif
    return RunProcess(argv, changes, timeoutSeconds);
}

// A file that cannot be opened gives an empty string, the same as an empty file; the format
// readers below then refuse it by their header checks.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Empty lines are dropped, so "a\n\nb" gives two entries and an index does not count blank lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> ReadLines(const std::string& path) {
    return SplitLines(ReadFile(path));
}

// Tests for the key alone, whatever its value, so it can tell a missing member from one that
// JsonBool reads as false.
bool JsonHas(const std::string& line, const std::string& key) {
    return FindKey(line, key) != std::string::npos;
}

double JsonNumber(const std::string& line, const std::string& key, double fallback) {
    const size_t at = FindKey(line, key);
    if (at == std::string::npos) {
        return fallback;
    }
    char* end = nullptr;
    const double v = std::strtod(line.c_str() + at, &end);
    // strtod leaves end at the start when it finds no number, as with a quoted string or null; the
    // fallback covers that as well as a missing key.
    return end == line.c_str() + at ? fallback : v;
}

// Gives "" for a missing key and for a value that is not a string, so neither can be told from an
// empty string.
std::string JsonText(const std::string& line, const std::string& key) {
    size_t at = FindKey(line, key);
    if (at == std::string::npos || at >= line.size() || line[at] != '"') {
        return "";
    }
    std::string out;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) {
            ++at;
            switch (line[at]) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                default:
                    out += line[at];
            }
        } else {
            out += line[at];
        }
    }
    return out;
}

bool JsonBool(const std::string& line, const std::string& key) {
    const size_t at = FindKey(line, key);
    return at != std::string::npos && line.compare(at, 4, "true") == 0;
}

// For [1,2] strtod reads 1 and stops at the comma, which is skipped, then reads 2 and stops at the
// bracket, which ends the loop. A missing key or a value that is not an array gives an empty
// vector.
std::vector<double> JsonNumbers(const std::string& line, const std::string& key) {
    std::vector<double> out;
    size_t at = FindKey(line, key);
    if (at == std::string::npos || line[at] != '[') {
        return out;
    }
    ++at;
    while (at < line.size() && line[at] != ']') {
        char* end = nullptr;
        out.push_back(std::strtod(line.c_str() + at, &end));
        at = end - line.c_str();
        if (at < line.size() && line[at] == ',') {
            ++at;
        } else if (end == line.c_str() + at && line[at] != ']') {
            // Neither a comma nor the closing bracket follows, so the list is broken off here
            // instead of trying the same place again.
            break;
        }
    }
    return out;
}

// A line without a code reads as JsonNumber's fallback of -1, so it matches no code from 0 up.
std::vector<std::string> WithCode(const std::vector<std::string>& lines, int code) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (JsonNumber(l, "code") == code) {
            out.push_back(l);
        }
    }
    return out;
}

std::vector<std::string> WithAction(const std::vector<std::string>& lines,
                                    const std::string& action) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (JsonText(l, "action") == action) {
            out.push_back(l);
        }
    }
    return out;
}

// Frames are appended to out, so pass a fresh Y4m. After a failure it may already hold the
// geometry and the frames before the bad one.
bool ReadY4m(const std::string& path, Y4m* out, std::string* error) {
    const std::string data = ReadFile(path);
    const size_t eol = data.find('\n');
    if (data.rfind("YUV4MPEG2 ", 0) != 0 || eol == std::string::npos) {
        *error = path + ": no YUV4MPEG2 header";
        return false;
    }
    std::istringstream header(data.substr(10, eol - 10));
    std::string token;
    while (header >> token) {
        if (token[0] == 'W')
            out->width = std::atoi(token.c_str() + 1);
        if (token[0] == 'H')
            out->height = std::atoi(token.c_str() + 1);
    }
    if (out->width <= 0 || out->height <= 0) {
        *error = path + ": no geometry in the header";
        return false;
    }
    // Bytes of one 8-bit 4:2:0 frame: a full luma plane and two chroma planes with halved sides,
    // rounded up. 320x240 gives 76800 + 2 * 160 * 120 = 115200; 5x3 gives 15 + 2 * 3 * 2 = 27.
    const size_t frameBytes = size_t(out->width) * out->height +
                              2 * size_t((out->width + 1) / 2) * ((out->height + 1) / 2);
    size_t at = eol + 1;
    while (at < data.size()) {
        // A frame header may carry parameters after FRAME, so it is skipped up to its newline. The
        // picture is skipped by size, since its bytes may contain newlines themselves.
        const size_t fe = data.find('\n', at);
        if (data.compare(at, 5, "FRAME") != 0 || fe == std::string::npos) {
            *error = path + ": bad frame header at byte " + std::to_string(at);
            return false;
        }
        at = fe + 1;
        if (at + frameBytes > data.size()) {
            *error = path + ": truncated frame";
            return false;
        }
        out->frames.push_back(data.substr(at, frameBytes));
        at += frameBytes;
    }
    return true;
}

bool ReadWav(const std::string& path, Wav* out, std::string* error) {
    const std::string d = ReadFile(path);
    // The lambdas read little-endian values without a bounds check, so they may be called only
    // after the 44-byte test below. The uint8_t casts keep bytes above 127 from being
    // sign-extended.
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 |
               uint32_t(uint8_t(d[at + 2])) << 16 | uint32_t(uint8_t(d[at + 3])) << 24;
    };
    auto u16 = [&](size_t at) {
        return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8;
    };
    // Accepts just the layout with a 16-byte fmt chunk directly followed by data, which is what
    // makes the fixed offsets below valid.
    if (d.size() < 44 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0 ||
        d.compare(12, 4, "fmt ") != 0 || d.compare(36, 4, "data") != 0) {
        *error = path + ": not a canonical WAV file";
        return false;
    }
    if (u16(20) != 1 || u16(34) != 16) {
        *error = path + ": not 16-bit PCM";
        return false;
    }
    out->channels = u16(22);
    out->sampleRate = u32(24);
    const uint32_t bytes = u32(40);
    // Both sizes must agree with the file: 1000 bytes of PCM need 1036 in the RIFF header and a
    // file of 1044 bytes. A header that was not completed, or a cut file, fails here.
    if (u32(4) != 36 + bytes || d.size() != 44 + size_t(bytes)) {
        *error = path + ": the sizes in the header do not match the file";
        return false;
    }
    out->pcm = d.substr(44);
    return true;
}

bool ReadPng(const std::string& path, Rgb* out, std::string* error) {
    const std::string d = ReadFile(path);
    // 33 bytes are the 8-byte signature and the whole IHDR chunk, which holds the big-endian width
    // at 16 and height at 20.
    if (d.size() < 33 || d.compare(1, 3, "PNG") != 0 || d.compare(12, 4, "IHDR") != 0) {
        *error = path + ": not a PNG file";
        return false;
    }
    auto be32 = [&](size_t at) {
        return int(uint8_t(d[at])) << 24 | int(uint8_t(d[at + 1])) << 16 |
               int(uint8_t(d[at + 2])) << 8 | int(uint8_t(d[at + 3]));
    };
    out->width = be32(16);
    out->height = be32(20);
    const ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f",
                                        "rawvideo", "-pix_fmt", "rgb24", "-"});
    // Compares the geometry in the header with what ffmpeg decoded, at three bytes per pixel.
    if (r.status != 0 || r.out.size() != size_t(out->width) * out->height * 3) {
        *error = path + ": ffmpeg could not decode it: " + r.err;
        return false;
    }
    out->pixels = r.out;
    return true;
}

bool DecodeFrameRgb(const std::string& clip, int index, int width, int height, Rgb* out,
                    std::string* error, const std::string& moreFilters) {
    // The comma inside eq() is escaped, because an unescaped one would end the select filter in
    // ffmpeg's filter syntax.
    const std::string filter = "select=eq(n\\," + std::to_string(index) +
                               "),scale=" + std::to_string(width) + ":" + std::to_string(height) +
                               ":flags=bilinear" + moreFilters;
    const ProcessResult r =
        RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf", filter, "-frames:v",
                    "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // The size check also catches an index past the last frame, where ffmpeg has no picture to
    // write.
    if (r.status != 0 || r.out.size() != size_t(width) * height * 3) {
        *error = clip + ": ffmpeg could not decode frame " + std::to_string(index) + ": " + r.err;
        return false;
    }
    out->width = width;
    out->height = height;
    out->pixels = r.out;
    return true;
}

// Averages over bytes, not pixels: a single pixel of 0, 0, 255 gives 85. An empty picture gives 0,
// just like a black one, so check first that it was decoded.
double MeanLevel(const Rgb& picture) {
    double sum = 0;
    for (unsigned char c : picture.pixels) {
        sum += c;
    }
    return picture.pixels.empty() ? 0 : sum / picture.pixels.size();
}

XServer::~XServer() {
    // pid_ is -1 until Start has forked. The test matters, because kill with -1 would signal every
    // process the user may signal.
    if (pid_ > 0) {
        EndChild(pid_);
    }
}

// Waits until Xvfb has written its display number and a newline to the pipe. Call it once per
// object, as pid_ remembers a single server.
bool XServer::Start(std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    const int pid = fork();
    if (pid == 0) {
        const int writeFd = dup(fds[1]);  // a copy without close-on-exec
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string fd = std::to_string(writeFd);
        // Without GLX, SDL draws with its software renderer. Mesa's GL driver
        // would be unloaded before exit, and the leak checker of a sanitizer
        // build cannot name what a library that is gone kept allocated.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten",
               "tcp", "-noreset", "-extension", "GLX", static_cast<char*>(nullptr));
        // When Xvfb cannot be run, this exit closes the child's pipe ends, so the parent reads end
        // of file and fails at once instead of waiting 30 seconds.
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        *error = "fork failed";
        return false;
    }
    // Stored before the wait, so the destructor also ends a server whose start is reported as
    // failed below.
    pid_ = pid;
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (Clock::now() < deadline) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (poll(&p, 1, left) <= 0) {
            continue;
        }
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    // The newline proves that the number is complete; without it, a "9" could be the first digit
    // of "99".
    if (number.empty() || c != '\n') {
        *error = "Xvfb did not start (is the xvfb package installed?)";
        return false;
    }
    display_ = ":" + number;
    return true;
}

}  // namespace vemora::test
