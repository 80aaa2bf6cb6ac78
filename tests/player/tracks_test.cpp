// vemora-play --headless choosing what plays: the audio track (from the
// start and while playing), the subtitles (off, another embedded track, a
// file of their own), plain audio files; and --info describing the picture
// and the tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "PlayerHarness.h"
#include "support/Paths.h"

namespace vemora::test {
namespace {

ProcessResult RunHeadless(std::vector<std::string> args) {
    args.insert(args.begin(), "--headless");
    return RunPlayer(args);
}

// The tone's frequency in the left channel between two times, from its
// zero crossings.
double Frequency(const Wav& wav, double from, double to) {
    const size_t first = size_t(from * wav.sampleRate);
    const size_t last = std::min(size_t(to * wav.sampleRate), wav.pcm.size() / 4);
    int crossings = 0;
    int16_t previous = 0;
    for (size_t i = first; i < last; ++i) {
        int16_t v;
        std::memcpy(&v, wav.pcm.data() + i * 4, 2);
        if (i > first && ((previous < 0) != (v < 0))) {
            ++crossings;
        }
        previous = v;
    }
    return last > first ? crossings / 2.0 / (double(last - first) / wav.sampleRate) : 0;
}

struct AudioTrackCase {
    const char* name;
    std::vector<std::string> options;
    double early;  // Hz heard from 0.5 to 1.5 s of audio
    double late;   // and from 2.8 to 3.8 s
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const AudioTrackCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerAudioTrack : public ::testing::TestWithParam<AudioTrackCase> {};

TEST_P(PlayerAudioTrack, PlaysTheTrackChosen) {
    const std::string dir = ScratchDir(std::string("player-audio-track-") + GetParam().name);
    const std::string wavPath = dir + "/out.wav";
    const std::string events = dir + "/events.jsonl";
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"--speed", "2", "--events", events, "--audio-out", wavPath,
                             PlayerMedia("two-audio.mkv")});
    const ProcessResult r = RunHeadless(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Wav wav;
    std::string error;
    ASSERT_TRUE(ReadWav(wavPath, &wav, &error)) << error;
    ASSERT_GE(wav.pcm.size() / 4, size_t(3.8 * wav.sampleRate)) << "less than 3.8 s of audio";
    EXPECT_NEAR(Frequency(wav, 0.5, 1.5), GetParam().early, 15);
    EXPECT_NEAR(Frequency(wav, 2.8, 3.8), GetParam().late, 15);
    for (const std::string& l : WithAction(ReadLines(events), "audio-track")) {
        EXPECT_TRUE(JsonBool(l, "known")) << l;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerAudioTrack,
    ::testing::Values(AudioTrackCase{"First", {}, 440, 440},
                      AudioTrackCase{"SecondFromTheStart", {"--audio-track", "1"}, 997, 997},
                      // 1 s of wall time at twice real time: about 2 s of audio.
                      AudioTrackCase{
                          "SecondWhilePlaying", {"--script", "1:audio-track=1"}, 440, 997}),
    [](const auto& info) { return info.param.name; });

// Bright pixels in the lower half of a picture (the clip itself is dark
// grey there): the subtitle the engine drew.
int SubtitlePixels(const Y4m& y4m, size_t frame) {
    const std::string& f = y4m.frames[frame];
    int n = 0;
    for (int y = y4m.height / 2; y < y4m.height; ++y) {
        for (int x = 0; x < y4m.width; ++x) {
            n += uint8_t(f[size_t(y) * y4m.width + x]) > 180;
        }
    }
    return n;
}

// The most subtitle pixels of the pictures between two times (25 a second).
int SubtitleBetween(const Y4m& y4m, double from, double to) {
    int most = 0;
    for (size_t i = size_t(from * 25); i < std::min(y4m.frames.size(), size_t(to * 25)); ++i) {
        most = std::max(most, SubtitlePixels(y4m, i));
    }
    return most;
}

enum class Shown { None, First, Larger };

struct SubtitleCase {
    const char* name;
    std::vector<std::string> options;
    Shown early;  // 0.3 to 0.8 s
    Shown late;   // 1.6 to 2.6 s
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SubtitleCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerSubtitles : public ::testing::TestWithParam<SubtitleCase> {};

// Track 0 reads "First track"; track 1 "SECOND TRACK HERE" and the file
// "From a file of its own" are longer lines, with more pixels.
TEST_P(PlayerSubtitles, ShowWhatWasChosen) {
    const std::string clip = PlayerMedia("two-subs.mkv");
    const std::string dir = ScratchDir(std::string("player-subs-") + GetParam().name);
    std::string error;
    auto play = [&](const std::string& name, std::vector<std::string> args, Y4m* out) {
        const std::string path = dir + "/" + name + ".y4m";
        args.insert(args.end(),
                    {"--video-out", path, "--events", dir + "/" + name + ".jsonl", clip});
        const ProcessResult r = RunHeadless(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(ReadY4m(path, out, &error)) << error;
        ASSERT_GE(out->frames.size(), 70u);
        for (const std::string& l : WithAction(ReadLines(dir + "/" + name + ".jsonl"), "sub")) {
            EXPECT_TRUE(JsonBool(l, "known")) << l;
        }
    };
    Y4m plain;
    Y4m chosen;
    play("plain", {}, &plain);
    play("chosen", GetParam().options, &chosen);
    const int first = SubtitleBetween(plain, 0.3, 0.8);
    ASSERT_GT(first, 100) << "no subtitle in the plain playback";
    auto check = [&](Shown want, double from, double to, const char* when) {
        const int got = SubtitleBetween(chosen, from, to);
        switch (want) {
            case Shown::None:
                EXPECT_LT(got, 5) << when;
                break;
            case Shown::First:
                EXPECT_NEAR(got, first, first * 0.15) << when;
                break;
            case Shown::Larger:
                EXPECT_GT(got, first * 1.3) << when;
                break;
        }
    };
    check(GetParam().early, 0.3, 0.8, "early");
    check(GetParam().late, 1.6, 2.6, "late");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSubtitles,
    ::testing::Values(
        SubtitleCase{"OffWhilePlaying", {"--script", "1:sub=off"}, Shown::First, Shown::None},
        SubtitleCase{
            "SecondTrackWhilePlaying", {"--script", "1:sub=1"}, Shown::First, Shown::Larger},
        SubtitleCase{
            "OffThenAuto", {"--script", "0:sub=off 1:sub=auto"}, Shown::None, Shown::First},
        SubtitleCase{
            "FileFromTheStart", {"--sub", PlayerMedia("extra.srt")}, Shown::Larger, Shown::Larger},
        SubtitleCase{"FileWhilePlaying",
                     {"--script", "1:sub=" + PlayerMedia("extra.srt")},
                     Shown::First,
                     Shown::Larger}),
    [](const auto& info) { return info.param.name; });

// Plain audio files, and an extension the engine lists only on request,
// play to their end with all their audio.
class PlayerAudioFile : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayerAudioFile, PlaysToTheEnd) {
    const std::string dir = ScratchDir(std::string("player-audio-file-") + GetParam());
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunHeadless(
        {"--speed", "4", "--events", events, PlayerMedia(std::string("tone.") + GetParam())});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("end reached"), std::string::npos) << r.out;
    const std::vector<std::string> lines = ReadLines(events);
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(JsonNumber(lines.back(), "audio_ms"), 2000, 60) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerAudioFile, ::testing::Values("wav", "flac", "m4a"),
                         [](const auto& info) { return std::string(info.param); });

struct InfoCase {
    const char* name;
    const char* clip;
    int displayWidth;
    int displayHeight;
    int rotation;
    const char* sar;
    const char* matrix;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerInfoProperties : public ::testing::TestWithParam<InfoCase> {};

// --info says how the picture is to be shown. The rotation is clockwise: the
// clip's display matrix turns it a quarter counter-clockwise.
TEST_P(PlayerInfoProperties, DescribeThePicture) {
    const ProcessResult r = RunPlayer({"--info", PlayerMedia(GetParam().clip)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(JsonNumber(r.out, "display_width"), GetParam().displayWidth) << r.out;
    EXPECT_EQ(JsonNumber(r.out, "display_height"), GetParam().displayHeight) << r.out;
    EXPECT_EQ(JsonNumber(r.out, "rotation"), GetParam().rotation) << r.out;
    EXPECT_EQ(JsonText(r.out, "sar"), GetParam().sar) << r.out;
    EXPECT_EQ(JsonText(r.out, "color_matrix"), GetParam().matrix) << r.out;
    EXPECT_NEAR(JsonNumber(r.out, "frame_rate"), 25, 0.01) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerInfoProperties,
    ::testing::Values(InfoCase{"Rotated", "rotate-90.mp4", 360, 640, 270, "1:1", "unknown"},
                      InfoCase{"Anamorphic", "sar.mkv", 1024, 576, 0, "64:45", "unknown"},
                      InfoCase{"Bt709", "bars709.mp4", 1280, 720, 0, "1:1", "bt709"}),
    [](const auto& info) { return info.param.name; });

// The tracks, with which of them plays.
TEST(PlayerInfoTracks, ListsTheAudioAndSubtitleTracks) {
    const ProcessResult r = RunPlayer({"--info", PlayerMedia("two-subs.mkv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("\"tracks\":[");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string tracks = r.out.substr(at);
    size_t subtitles = 0;
    for (size_t p = tracks.find("\"kind\":\"subtitle\""); p != std::string::npos;
         p = tracks.find("\"kind\":\"subtitle\"", p + 1)) {
        ++subtitles;
    }
    EXPECT_EQ(subtitles, 2u) << tracks;
    EXPECT_NE(tracks.find("\"language\":\"ger\""), std::string::npos) << tracks;
    EXPECT_NE(tracks.find("\"kind\":\"audio\""), std::string::npos) << tracks;
}

}  // namespace
}  // namespace vemora::test
