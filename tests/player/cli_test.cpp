// The command-line contract of vemora-play that needs no window: help, usage
// errors, the exit statuses of files the engine refuses, and --info.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "PlayerHarness.h"
#include "support/Paths.h"

namespace vemora::test {
namespace {

// The player reports a failure in exactly one line, "vemora-play: ...".
// (FFmpeg may add lines of its own about a file it cannot read.)
void ExpectOneLineMessage(const ProcessResult& r, const std::string& contains) {
    std::vector<std::string> ours;
    for (const std::string& line : SplitLines(r.err)) {
        if (line.rfind("vemora-play: ", 0) == 0) {
            ours.push_back(line);
        }
    }
    ASSERT_EQ(ours.size(), 1u) << "stderr:\n" << r.err;
    EXPECT_NE(ours[0].find(contains), std::string::npos) << ours[0];
}

TEST(PlayerHelp, DocumentsEveryOptionAndExitStatus) {
    const ProcessResult r = RunPlayer({"--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* word :
         {"--headless",    "--events", "--video-out", "--audio-out",     "--speed",
          "--duration",    "--info",   "--script",    "--screenshot-at", "--fullscreen",
          "--keep-open",   "seek-ms=", "flush-audio", "Exit status",     "EventOpenFailed",
          "space",         "q, Esc",   "--version",   "--volume",        "--sub",
          "--audio-track", "volume=N", "mute",        "frame-step",      "frame-back-step",
          "audio-track=N", "sub=off",  "mouse wheel", "hover=F"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << "--help does not mention " << word;
    }
}

// The README shows the help text; it must be the real one.
TEST(PlayerHelp, ReadmeShowsTheCurrentHelp) {
    const ProcessResult r = RunPlayer({"--help"});
    ASSERT_EQ(r.status, 0);
    const std::string readme = ReadFile(SourcePath("README.md"));
    std::string indented;
    for (const std::string& line : SplitLines(r.out)) {
        indented += "    " + line + "\n";
    }
    // Blank lines of the help are blank in the README too.
    std::string readmeNoBlank;
    for (const std::string& line : SplitLines(readme)) {
        readmeNoBlank += line + "\n";
    }
    EXPECT_NE(readmeNoBlank.find(indented), std::string::npos)
        << "README.md does not contain the output of vemora-play --help (indented by four)";
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(PlayerUsage, ExitsOneWithOneLine) {
    const ProcessResult r = RunPlayer(GetParam().args);
    EXPECT_EQ(r.status, 1);
    ExpectOneLineMessage(r, GetParam().message);
    EXPECT_TRUE(r.out.empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerUsage,
    ::testing::Values(
        UsageCase{"NoFile", {"--headless"}, "no FILE"},
        UsageCase{"UnknownOption", {"--bogus", "x.mp4"}, "unknown option --bogus"},
        UsageCase{"TwoFiles", {"--headless", "a.mp4", "b.mp4"}, "only one FILE"},
        UsageCase{"SpeedZero", {"--headless", "--speed", "0", "a.mp4"}, "--speed"},
        UsageCase{"SpeedWithoutHeadless", {"--speed", "2", "a.mp4"}, "--headless"},
        UsageCase{"BadScriptStep", {"--headless", "--script", "soon:pause", "a.mp4"}, "soon:pause"},
        UsageCase{"UnknownAction", {"--headless", "--script", "1:jump", "a.mp4"}, "jump"},
        UsageCase{"KeyNeedsWindow", {"--headless", "--script", "1:key=q", "a.mp4"}, "window"},
        UsageCase{"NegativeDuration", {"--headless", "--duration", "-1", "a.mp4"}, "--duration"},
        UsageCase{"ScreenshotWithoutFile", {"--screenshot-at", "1"}, "--screenshot-at"},
        UsageCase{"MissingValue", {"a.mp4", "--events"}, "--events needs a value"},
        // A name that promises another format would get YUV4MPEG2 under it.
        UsageCase{"VideoOutNotY4m", {"--headless", "--video-out", "out.mp4", "a.mp4"}, ".y4m"},
        UsageCase{"VolumeTooHigh", {"--headless", "--volume", "101", "a.mp4"}, "--volume"},
        UsageCase{
            "VolumeStepTooHigh", {"--headless", "--script", "1:volume=150", "a.mp4"}, "volume="},
        UsageCase{"AudioTrackNotANumber",
                  {"--headless", "--audio-track", "two", "a.mp4"},
                  "--audio-track"},
        UsageCase{
            "HoverNeedsWindow", {"--headless", "--script", "1:hover=0.5", "a.mp4"}, "window"}),
    [](const auto& info) { return info.param.name; });

// The player's own version and the engine's: the header it was built with,
// the library it runs on by its file, and what that library reports.
TEST(PlayerVersion, NamesThePlayerAndTheEngine) {
    const ProcessResult r = RunPlayer({"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "vemora-play " VEMORA_VERSION_TEXT);
    EXPECT_EQ(lines[1], "engine header " VEMORA_VERSION_TEXT);
    EXPECT_EQ(lines[2].rfind("engine library ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("libvemora.so." VEMORA_VERSION_TEXT), std::string::npos) << lines[2];
    // The library's own word at run time, with the FFmpeg it runs on.
    EXPECT_EQ(lines[3].rfind("engine vemora " VEMORA_VERSION_TEXT " (libavformat ", 0), 0u)
        << lines[3];
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> mode;  // options before FILE
    std::string file;
    int status;
    const char* message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PlayerRefusal, HasItsOwnExitStatusAndMessage) {
    std::vector<std::string> args = GetParam().mode;
    args.push_back(GetParam().file);
    const ProcessResult r = RunPlayer(args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    ExpectOneLineMessage(r, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerRefusal,
    ::testing::Values(
        RefusalCase{"HeadlessMissing", {"--headless"}, "no-such-clip.mp4", 4, "no-such-clip.mp4"},
        RefusalCase{"HeadlessFolder", {"--headless"}, ".", 4, "folder"},
        RefusalCase{"HeadlessExtension", {"--headless"}, PlayerMedia("notes.txt"), 3, ".txt"},
        RefusalCase{
            "HeadlessBroken", {"--headless"}, PlayerMedia("broken.mp4"), 2, "EventOpenFailed"},
        RefusalCase{"InfoMissing", {"--info"}, "no-such-clip.mp4", 4, "no-such-clip.mp4"},
        RefusalCase{"InfoExtension", {"--info"}, PlayerMedia("notes.txt"), 3, ".txt"},
        RefusalCase{"InfoBroken", {"--info"}, PlayerMedia("broken.mp4"), 2, "EventOpenFailed"},
        // The file is checked before the display is looked for.
        RefusalCase{"WindowMissing", {}, "no-such-clip.mp4", 4, "no-such-clip.mp4"}),
    [](const auto& info) { return info.param.name; });

// A FIFO without a writer, named like a media file: the player's own check
// must not wait for a writer; the engine refuses the empty input at once.
TEST(PlayerRefusal, FifoWithoutWriterIsRefusedAtOnce) {
    const std::string fifo = ScratchDir("player_fifo") + "/x.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* mode : {"--headless", "--info"}) {
        // Far longer than the refusal takes; before, the player never returned.
        const ProcessResult r = RunPlayer({mode, fifo}, {}, 60);
        EXPECT_FALSE(r.timedOut) << mode;
        EXPECT_EQ(r.status, 2) << mode << "\n" << r.err;
        ExpectOneLineMessage(r, "EventOpenFailed");
    }
}

TEST(PlayerInfo, PrintsTheMediaInfoAsJson) {
    const std::string clip = PlayerMedia("av.mp4");
    const ProcessResult r = RunPlayer({"--info", clip});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const std::string& json = lines[0];
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
    EXPECT_EQ(JsonText(json, "file"), clip);
    EXPECT_EQ(JsonNumber(json, "video_width"), 320);
    EXPECT_EQ(JsonNumber(json, "video_height"), 240);
    EXPECT_EQ(JsonText(json, "video_codec"), "h264");
    EXPECT_EQ(JsonText(json, "audio_codec"), "aac");
    EXPECT_EQ(JsonNumber(json, "file_size"), static_cast<double>(std::filesystem::file_size(clip)));
    EXPECT_TRUE(JsonHas(json, "audio_only"));
    EXPECT_FALSE(JsonBool(json, "audio_only"));
}

TEST(PlayerInfo, VideoOnlyClipHasNoAudioCodec) {
    const ProcessResult r = RunPlayer({"--info", PlayerMedia("video-only.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(JsonText(r.out, "audio_codec"), "");
    EXPECT_EQ(JsonText(r.out, "video_codec"), "h264");
}

}  // namespace
}  // namespace vemora::test
