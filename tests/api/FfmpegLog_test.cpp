// FFmpeg's own messages reach the host as EventLog, never the process's
// stderr, once an instance has been created.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/Paths.h"
#include "support/RecordingSink.h"
#include "vemora/vemora.h"

namespace vemora::test {
namespace {

// What the process writes to stderr while body runs.
template <typename F>
std::string CaptureStderr(F body) {
    // Flushes first, so that text buffered before body goes to the real stderr and not into the
    // capture.
    std::fflush(stderr);
    const std::string path = ScratchDir("ffmpeg-log") + "/stderr.txt";
    const int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // Keeps a second descriptor on the real stderr, so that it can be put back after body.
    // Switching descriptor 2 itself also catches output that bypasses the stdio stream.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    body();
    // Has to come before descriptor 2 is switched back, or text still buffered would land on the
    // real stderr and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::string text;
    // ch is an int so that a byte 0xFF stays distinct from EOF.
    for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;) {
        text += static_cast<char>(ch);
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    return text;
}

// Pairs param1 with the text of each EventLog that starts with the prefix, in order of arrival.
// rfind with position 0 matches at the start only, so the engine's own messages drop out.
std::vector<std::pair<uintptr_t, std::wstring>> FfmpegLines(const RecordingSink& sink) {
    std::vector<std::pair<uintptr_t, std::wstring>> lines;
    for (const RecordedEvent& e : sink.EventsWithCode(EventLog)) {
        if (e.text.rfind(L"FFmpeg: ", 0) == 0) {
            lines.emplace_back(e.param1, e.text);
        }
    }
    return lines;
}

TEST(FfmpegLog, WarningsAndErrorsBecomeEventLogAndNothingReachesStderr) {
    RecordingSink sink;
    IMediaFile* file = CreateInstance(L"missing-clip.mp4", &sink);
    const std::string printed = CaptureStderr([] {
        av_log(nullptr, AV_LOG_ERROR, "error %d\n", 1);
        // Has no newline yet, so no event may come from this piece alone: it is joined with the
        // next call into one entry with param1 0. Error and fatal give param1 1.
        av_log(nullptr, AV_LOG_WARNING, "warning in ");
        av_log(nullptr, AV_LOG_WARNING, "two pieces\n");
        av_log(nullptr, AV_LOG_INFO, "information is dropped\n");
        av_log(nullptr, AV_LOG_DEBUG, "so is debugging\n");
        av_log(nullptr, AV_LOG_FATAL, "100%% fatal\n");
    });
    DestroyInstance(file);
    EXPECT_EQ(printed, "");
    const std::vector<std::pair<uintptr_t, std::wstring>> expected = {
        {1, L"FFmpeg: error 1"},
        {0, L"FFmpeg: warning in two pieces"},
        {1, L"FFmpeg: 100% fatal"},
    };
    EXPECT_EQ(FfmpegLines(sink), expected);
}

TEST(FfmpegLog, AnUnreadableFileSaysWhyWithoutPrintingAnything) {
    RecordingSink sink;
    IMediaFile* file = CreateInstance(Widen(MediaPath("truncated.mp4")).c_str(), &sink);
    const std::string printed = CaptureStderr([&] { EXPECT_EQ(file->Open(), 0); });
    DestroyInstance(file);
    EXPECT_EQ(printed, "");
    // Checks only that something arrived, as the wording is FFmpeg's own.
    EXPECT_FALSE(FfmpegLines(sink).empty()) << "FFmpeg says what it found wrong";
    EXPECT_EQ(sink.Count(EventOpenFailed), 1u);
}

}  // namespace
}  // namespace vemora::test
