// vemora-play on file names that are not UTF-8 (a Latin-1 "caf\xE9.mp4"):
// it opens them by their bytes, through the engine and for its own files,
// and everything it shows or writes as text is well-formed UTF-8 with U+FFFD
// for such a byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PlayerHarness.h"
#include "platform/CodePage.h"
#include "support/Paths.h"

namespace vemora::test {
namespace {

constexpr char kShownByte[] = "\xEF\xBF\xBD";  // U+FFFD

// A scratch folder with av.mp4 as "caf\xE9.mp4" and extra.srt beside it as
// "caf\xE9.srt", both Latin-1 names.
struct Latin1Folder {
    explicit Latin1Folder(const std::string& test) : dir(ScratchDir(test)) {
        std::filesystem::copy_file(PlayerMedia("av.mp4"), dir + "/caf\xE9.mp4");
        std::filesystem::copy_file(PlayerMedia("extra.srt"), dir + "/caf\xE9.srt");
    }
    std::string Clip() const { return dir + "/caf\xE9.mp4"; }
    std::string ShownClip() const { return dir + "/caf" + kShownByte + ".mp4"; }

    std::string dir;
};

// Every line the player wrote to stdout and stderr is well-formed UTF-8.
void ExpectCleanText(const ProcessResult& r) {
    for (const std::string& line : SplitLines(r.out + r.err)) {
        EXPECT_TRUE(IsCleanUtf8(line)) << line;
    }
}

TEST(PlayerFileNames, InfoOpensTheFileAndFindsTheSubtitleFileBesideIt) {
    const Latin1Folder folder("player_names_info");
    const ProcessResult r = RunPlayer({"--info", folder.Clip()});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectCleanText(r);
    EXPECT_EQ(JsonText(r.out, "file"), folder.ShownClip());
    EXPECT_EQ(JsonNumber(r.out, "video_width"), 320);
    const size_t at = r.out.find("\"kind\":\"subtitle-file\"");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string track = r.out.substr(at, r.out.find('}', at) - at);
    EXPECT_EQ(JsonText(track, "title"), std::string("caf") + kShownByte + ".srt") << track;
    EXPECT_TRUE(JsonBool(track, "playing")) << track;
}

// The media file, --sub, --events and --video-out all named in Latin-1: the
// engine plays the one and loads the other (else --sub exits 1), and the
// player writes its files under the names it was given.
TEST(PlayerFileNames, HeadlessPlaysAndWritesUnderTheNamesGiven) {
    const Latin1Folder folder("player_names_headless");
    std::filesystem::copy_file(PlayerMedia("extra.srt"), folder.dir + "/\xE9t\xE9.srt");
    const std::string events = folder.dir + "/\xE9v\xE9nements.jsonl";
    const std::string video = folder.dir + "/vid\xE9o.y4m";
    const ProcessResult r =
        RunPlayer({"--headless", "--speed", "4", "--sub", folder.dir + "/\xE9t\xE9.srt", "--events",
                   events, "--video-out", video, folder.Clip()});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectCleanText(r);
    const std::vector<std::string> lines = ReadLines(events);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(IsCleanUtf8(line)) << line;
    }
    EXPECT_TRUE(JsonBool(lines.back(), "end_reached")) << lines.back();
    Y4m pictures;
    std::string error;
    ASSERT_TRUE(ReadY4m(video, &pictures, &error)) << error;
    EXPECT_GT(pictures.frames.size(), 0u);
    EXPECT_EQ(pictures.frames.size(), JsonNumber(lines.back(), "pictures"));
}

// What the player says about a file it cannot play names it readably, and
// the engine's reason is taken out of its log line although that line quotes
// the path with the byte carried (U+DCE9), not as the player shows it.
TEST(PlayerFileNames, MessagesShowTheNameWithTheByteAsReplacement) {
    const std::string dir = ScratchDir("player_names_messages");
    std::filesystem::copy_file(PlayerMedia("broken.mp4"), dir + "/cass\xE9.mp4");
    struct Case {
        const char* what;
        std::string file;
        int status;
        std::string message;  // the player's whole line
    };
    const Case cases[] = {
        {"missing", dir + "/absent\xE9.mp4", 4,
         "vemora-play: cannot read " + dir + "/absent" + kShownByte +
             ".mp4: No such file or directory"},
        {"broken", dir + "/cass\xE9.mp4", 2,
         "vemora-play: " + dir + "/cass" + kShownByte +
             ".mp4: not a media file FFmpeg can read (Invalid data found when processing "
             "input) (EventOpenFailed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = RunPlayer({"--headless", c.file});
        EXPECT_EQ(r.status, c.status) << r.err;
        ExpectCleanText(r);
        std::vector<std::string> ours;
        for (const std::string& line : SplitLines(r.err)) {
            if (line.rfind("vemora-play: ", 0) == 0) {
                ours.push_back(line);
            }
        }
        ASSERT_EQ(ours.size(), 1u) << r.err;
        EXPECT_EQ(ours[0], c.message);
    }
}

}  // namespace
}  // namespace vemora::test
