// vemora-play --headless playing real clips: the events file, the pictures
// of --video-out against ffmpeg's own decode, the audio of --audio-out, the
// scripted transport and the ways a session ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "PlayerHarness.h"
#include "support/Paths.h"
#include "support/ReferenceDecoder.h"

namespace vemora::test {
namespace {

constexpr int kClipPictures = 100;     // av.mp4: 4 s at 25 fps
constexpr double kClipAudioMs = 4000;  // av.mp4: 4 s of audio

ProcessResult RunHeadless(std::vector<std::string> args) {
    args.insert(args.begin(), "--headless");
    return RunPlayer(args);
}

std::vector<std::string> NewPictures(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : WithCode(lines, 2049)) {
        if (JsonBool(l, "new")) {
            out.push_back(l);
        }
    }
    return out;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) {
            return i;
        }
    }
    return lines.size();
}

TEST(PlayerEvents, RecordEveryNotificationOfAPlayback) {
    const std::string dir = ScratchDir("player-events");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunHeadless({"--events", events, "--speed", "2", PlayerMedia("av.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("summary: " + std::to_string(kClipPictures) + " pictures"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("end reached"), std::string::npos) << r.out;

    const std::vector<std::string> lines = ReadLines(events);
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : lines) {
        EXPECT_EQ(l.rfind("{\"t\":", 0), 0u) << l;
        EXPECT_EQ(l.back(), '}') << l;
        EXPECT_GE(JsonNumber(l, "t"), 0) << l;
    }

    // EventStarted once, directly before the first decoded picture.
    const std::vector<std::string> started = WithCode(lines, 2054);
    ASSERT_EQ(started.size(), 1u);
    const size_t at = IndexOf(lines, started[0]);
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(JsonNumber(lines[at + 1], "code"), 2049);
    EXPECT_TRUE(JsonBool(lines[at + 1], "new"));
    EXPECT_EQ(JsonNumber(lines[at + 1], "picture"), 1);
    for (size_t i = 0; i < at; ++i) {
        EXPECT_FALSE(JsonBool(lines[i], "new"))
            << "a new picture before EventStarted: " << lines[i];
    }

    // Every decoded picture once, in order, with its geometry and checksum.
    const std::vector<std::string> pictures = NewPictures(lines);
    ASSERT_EQ(pictures.size(), size_t(kClipPictures));
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(JsonNumber(pictures[i], "picture"), double(i + 1)) << pictures[i];
        EXPECT_EQ(JsonNumber(pictures[i], "width"), 320) << pictures[i];
        EXPECT_EQ(JsonNumber(pictures[i], "height"), 240) << pictures[i];
        EXPECT_EQ(JsonNumber(pictures[i], "size"), 320 * 240 * 3 / 2) << pictures[i];
        EXPECT_TRUE(JsonHas(pictures[i], "crc32")) << pictures[i];
    }

    // The end once; what comes after it is the last picture again.
    const std::vector<std::string> ends = WithCode(lines, 2050);
    ASSERT_EQ(ends.size(), 1u);
    for (size_t i = IndexOf(lines, ends[0]) + 1; i < lines.size(); ++i) {
        EXPECT_FALSE(JsonBool(lines[i], "new")) << lines[i];
    }

    const std::string& summary = lines.back();
    EXPECT_TRUE(JsonBool(summary, "summary")) << summary;
    EXPECT_EQ(JsonNumber(summary, "pictures"), kClipPictures);
    EXPECT_TRUE(JsonBool(summary, "end_reached"));
    EXPECT_NEAR(JsonNumber(summary, "audio_ms"), kClipAudioMs, 100);
}

// A host that pulls audio as fast as it comes gets all of it, and the
// pictures dropped as late for it are counted in the engine's log (level 0,
// at most once a second), every picture shown or counted.
TEST(PlayerEvents, FastPullLosesNoAudioAndLogsTheLatePictures) {
    const std::string dir = ScratchDir("player-fast-pull");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunHeadless({"--events", events, "--speed", "max", PlayerMedia("av.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ReadLines(events);
    ASSERT_FALSE(lines.empty());
    const std::string& summary = lines.back();
    EXPECT_TRUE(JsonBool(summary, "end_reached")) << summary;
    // The whole clip, less at most the remainder under one 20 ms block.
    EXPECT_GE(JsonNumber(summary, "audio_ms"), kClipAudioMs - 20) << summary;
    EXPECT_LE(JsonNumber(summary, "audio_ms"), kClipAudioMs + 20) << summary;

    const size_t shown = NewPictures(lines).size();
    EXPECT_GE(shown, 1u);
    double dropped = 0;
    for (const std::string& l : WithCode(lines, 2055)) {
        const std::string text = JsonText(l, "text");
        const std::string tail = " late pictures dropped";
        if (text.size() > tail.size() &&
            text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
            EXPECT_EQ(JsonNumber(l, "level"), 0) << l;
            const size_t colon = text.rfind(": ");
            ASSERT_NE(colon, std::string::npos) << l;
            dropped += std::stod(text.substr(colon + 2));
        }
    }
    // The first drop is logged at once; the count of the last second may
    // still be unlogged when the file ends.
    EXPECT_LE(shown + static_cast<size_t>(dropped), size_t(kClipPictures));
    if (shown < size_t(kClipPictures)) {
        EXPECT_GT(dropped, 0) << shown << " pictures shown and none logged as dropped";
    }
}

struct VideoOutCase {
    const char* name;
    const char* clip;
    std::vector<std::string> options;
    // Every frame is presented; otherwise (audio pulled faster than 100
    // pictures a second can follow) the late ones are dropped and those
    // presented are frames of the clip in order, the last one included.
    bool everyFrame = true;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const VideoOutCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerVideoOut : public ::testing::TestWithParam<VideoOutCase> {};

// A strong oracle: for YUV420P clips without padding the pictures presented
// are exactly the frames ffmpeg decodes, every one of them, the last included.
TEST_P(PlayerVideoOut, EqualsFfmpegDecodeFrameForFrame) {
    const std::string clip = PlayerMedia(GetParam().clip);
    const std::string dir = ScratchDir(std::string("player-y4m-") + GetParam().name);
    const std::string y4mPath = dir + "/out.y4m";
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"--video-out", y4mPath, clip});
    const ProcessResult r = RunHeadless(args);
    ASSERT_EQ(r.status, 0) << r.err;

    const ProcessResult ref =
        RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-map", "0:v:0", "-fps_mode",
                    "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"});
    ASSERT_EQ(ref.status, 0) << ref.err;

    Y4m y4m;
    std::string error;
    ASSERT_TRUE(ReadY4m(y4mPath, &y4m, &error)) << error;
    ASSERT_EQ(y4m.width, 320);
    ASSERT_EQ(y4m.height, 240);
    const size_t frameBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(ref.out.size() % frameBytes, 0u);
    const size_t refFrames = ref.out.size() / frameBytes;
    if (!GetParam().everyFrame) {
        ASSERT_FALSE(y4m.frames.empty());
        size_t next = 0;  // the reference frame a presented picture may be, at the earliest
        for (size_t i = 0; i < y4m.frames.size(); ++i) {
            while (next < refFrames &&
                   y4m.frames[i] != ref.out.substr(next * frameBytes, frameBytes)) {
                ++next;
            }
            ASSERT_LT(next, refFrames) << "picture " << i << " is no later frame of the clip";
            ++next;
        }
        EXPECT_EQ(y4m.frames.back(), ref.out.substr((refFrames - 1) * frameBytes, frameBytes));
        return;
    }
    ASSERT_EQ(y4m.frames.size(), refFrames);
    for (size_t i = 0; i < refFrames; ++i) {
        ASSERT_TRUE(y4m.frames[i] == ref.out.substr(i * frameBytes, frameBytes))
            << "frame " << i << " of " << refFrames << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerVideoOut,
    ::testing::Values(VideoOutCase{"AudioAndVideoThreeTimesRealTime", "av.mp4", {"--speed", "3"}},
                      // Audio pulled faster than pictures can be shown: the
                      // picture shown is the one due, the late ones go.
                      VideoOutCase{"AudioPulledWithoutPause", "av.mp4", {"--speed", "max"}, false},
                      VideoOutCase{"VideoOnlyRealTime", "video-only.mp4", {}}),
    [](const auto& info) { return info.param.name; });

// The WAV holds the clip's audio: as long as the clip's own (within two
// blocks), and sample for sample what ffmpeg decodes (44.1 kHz stereo is
// kept, so no resampler stands between the two).
TEST(PlayerAudioOut, HoldsTheClipsAudio) {
    const std::string clip = PlayerMedia("av.mp4");
    const std::string dir = ScratchDir("player-wav");
    const std::string wavPath = dir + "/out.wav";
    const ProcessResult r = RunHeadless({"--speed", "3", "--audio-out", wavPath, clip});
    ASSERT_EQ(r.status, 0) << r.err;

    Wav wav;
    std::string error;
    ASSERT_TRUE(ReadWav(wavPath, &wav, &error)) << error;
    EXPECT_EQ(wav.sampleRate, 44100u);
    EXPECT_EQ(wav.channels, 2u);
    const ProcessResult ref = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-map",
                                          "0:a:0", "-f", "s16le", "-ac", "2", "-ar", "44100", "-"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    const double bytesPerMs = 44100 * 2 * 2 / 1000.0;
    EXPECT_NEAR(wav.pcm.size() / bytesPerMs, ref.out.size() / bytesPerMs, 40);

    // Find a 200 ms stretch from the middle of the WAV in the reference,
    // allowing the start to differ by up to 100 ms.
    const size_t frame = 4;
    const size_t window = 8820 * frame;
    const size_t mid = (wav.pcm.size() / 2) / frame * frame;
    ASSERT_GT(wav.pcm.size(), mid + window);
    auto samples = [](const std::string& s, size_t at) {
        int16_t v;
        std::memcpy(&v, s.data() + at, 2);
        return v;
    };
    bool found = false;
    const long maxShift = 4410;
    for (long shift = -maxShift; shift <= maxShift && !found; ++shift) {
        const long start = long(mid) + shift * long(frame);
        if (start < 0 || size_t(start) + window > ref.out.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < window && same; i += 2) {
            same = std::abs(samples(wav.pcm, mid + i) - samples(ref.out, start + i)) <= 2;
        }
        found = same;
    }
    EXPECT_TRUE(found) << "the middle of the WAV is not the clip's audio";
}

int16_t Sample(const std::string& pcm, size_t index) {
    int16_t v;
    std::memcpy(&v, pcm.data() + index * 2, 2);
    return v;
}

// The clip's audio as the player writes it at full volume, made once.
const Wav& FullVolumeWav() {
    static const Wav wav = [] {
        Wav w;
        // One reference per test process: CTest runs the cases side by side.
        const std::string path =
            ScratchDir("player-volume-ref-" + std::to_string(::getpid())) + "/full.wav";
        const ProcessResult r =
            RunHeadless({"--speed", "4", "--audio-out", path, PlayerMedia("av.mp4")});
        std::string error;
        if (r.status != 0 || !ReadWav(path, &w, &error)) {
            w = Wav{};
        }
        return w;
    }();
    return wav;
}

struct VolumeCase {
    const char* name;
    std::vector<std::string> options;
    double gain;  // the amplitude factor: (volume / 100)^3, 0 when muted
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerVolume : public ::testing::TestWithParam<VolumeCase> {};

// The volume scales the audio pulled, sample for sample, and so the WAV.
TEST_P(PlayerVolume, ScalesTheAudioWritten) {
    const Wav& full = FullVolumeWav();
    ASSERT_GT(full.pcm.size(), 44100u * 4) << "no reference audio";
    const std::string dir = ScratchDir(std::string("player-volume-") + GetParam().name);
    const std::string path = dir + "/out.wav";
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"--speed", "4", "--audio-out", path, PlayerMedia("av.mp4")});
    const ProcessResult r = RunHeadless(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Wav wav;
    std::string error;
    ASSERT_TRUE(ReadWav(path, &wav, &error)) << error;
    EXPECT_NEAR(double(wav.pcm.size()), double(full.pcm.size()), 2 * 3528.0);
    // A script step at 0 s comes with the first turn of the main loop, when
    // some blocks may be out already (at four times real time, more on a
    // slow Debug or sanitizer build): the comparison starts at 1 s.
    const size_t from = 44100 * 2;
    const size_t samples = std::min(wav.pcm.size(), full.pcm.size()) / 2;
    ASSERT_GT(samples, from + 44100);
    size_t wrong = 0;
    double loud = 0;
    for (size_t i = from; i < samples; ++i) {
        const double want = std::round(Sample(full.pcm, i) * GetParam().gain);
        wrong += std::abs(Sample(wav.pcm, i) - want) > 1;
        loud = std::max(loud, std::abs(double(Sample(full.pcm, i))));
    }
    EXPECT_EQ(wrong, 0u) << "of " << samples - from << " samples";
    EXPECT_GT(loud, 3000) << "the clip is too quiet to tell";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerVolume,
    ::testing::Values(VolumeCase{"Full", {}, 1.0}, VolumeCase{"Half", {"--volume", "50"}, 0.125},
                      VolumeCase{"ScriptEighty", {"--script", "0:volume=80"}, 0.512},
                      VolumeCase{"Zero", {"--volume", "0"}, 0.0},
                      VolumeCase{"Muted", {"--script", "0:mute"}, 0.0}),
    [](const auto& info) { return info.param.name; });

// Mute and mute again: silence in between, the audio as it was after.
TEST(PlayerVolume, MuteTwiceBringsTheSoundBack) {
    const Wav& full = FullVolumeWav();
    ASSERT_GT(full.pcm.size(), 44100u * 4) << "no reference audio";
    const std::string dir = ScratchDir("player-volume-toggle");
    const std::string path = dir + "/out.wav";
    const ProcessResult r = RunHeadless({"--script", "0.6:mute 1.4:mute", "--duration", "2.4",
                                         "--audio-out", path, PlayerMedia("av.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    Wav wav;
    std::string error;
    ASSERT_TRUE(ReadWav(path, &wav, &error)) << error;
    ASSERT_GT(wav.pcm.size(), 44100u * 4 * 2) << "less than 2 s of audio";
    // Real time: the audio pulled follows the wall clock within a block or
    // two of the start, so 0.25 s on either side of each step is left out.
    auto stereo = [](double seconds) { return size_t(seconds * 44100) * 2; };
    size_t loudWhileMuted = 0;
    for (size_t i = stereo(0.85); i < stereo(1.15); ++i) {
        loudWhileMuted += Sample(wav.pcm, i) != 0;
    }
    EXPECT_EQ(loudWhileMuted, 0u);
    size_t differs = 0;
    for (size_t i = stereo(1.65); i < stereo(2.0); ++i) {
        differs += std::abs(Sample(wav.pcm, i) - Sample(full.pcm, i)) > 1;
    }
    EXPECT_EQ(differs, 0u) << "the sound after the second mute is not the clip's";
}

// Paused, a frame step shows exactly one new picture and stays paused.
TEST(PlayerScript, FrameStepShowsOnePictureAndStaysPaused) {
    const std::string dir = ScratchDir("player-frame-step");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunHeadless(
        {"--events", events, "--script",
         "1:pause 1.5:frame-step 2.2:frame-step 2.9:pos 3.4:pos 3.5:quit", PlayerMedia("av.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ReadLines(events);
    const std::vector<std::string> steps = WithAction(lines, "frame-step");
    ASSERT_EQ(steps.size(), 2u);
    auto newBetween = [&](double from, double to) {
        size_t n = 0;
        for (const std::string& l : NewPictures(lines)) {
            n += JsonNumber(l, "t") >= from && JsonNumber(l, "t") < to;
        }
        return n;
    };
    const double first = JsonNumber(steps[0], "t");
    const double second = JsonNumber(steps[1], "t");
    EXPECT_EQ(newBetween(1100, first), 0u) << "pictures while paused";
    EXPECT_EQ(newBetween(first, second), 1u);
    EXPECT_EQ(newBetween(second, 3500), 1u);
    const std::vector<std::string> pos = WithAction(lines, "pos");
    ASSERT_EQ(pos.size(), 2u);
    EXPECT_EQ(JsonNumber(pos[0], "pos_ms"), JsonNumber(pos[1], "pos_ms")) << "moved after a step";
}

// Pause freezes pictures and position; a seek moves the position; the end
// comes once; flush-audio and pos are logged.
TEST(PlayerScript, DrivesPauseSeekAndPosition) {
    const std::string dir = ScratchDir("player-script");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunHeadless(
        {"--events", events, "--script",
         "2.0:pause 2.2:pos 2.9:pos 3.0:resume 3.4:seek-ms=3000 3.8:pos 4.0:flush-audio 4.1:pos",
         PlayerMedia("av.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ReadLines(events);

    const std::vector<std::string> pause = WithAction(lines, "pause");
    const std::vector<std::string> resume = WithAction(lines, "resume");
    ASSERT_EQ(pause.size(), 1u);
    ASSERT_EQ(resume.size(), 1u);
    const double pausedAt = JsonNumber(pause[0], "t");
    const double resumedAt = JsonNumber(resume[0], "t");
    bool pauseLogged = false;
    for (const std::string& l : WithCode(lines, 2055)) {
        pauseLogged = pauseLogged || JsonText(l, "text") == "FFMediaFile Pause";
    }
    EXPECT_TRUE(pauseLogged);

    // While paused: no new picture (a picture already on its way when Pause
    // was called may still land just after it), the last one re-sent.
    int resent = 0;
    for (const std::string& l : WithCode(lines, 2049)) {
        const double t = JsonNumber(l, "t");
        if (t > pausedAt + 100 && t < resumedAt) {
            EXPECT_FALSE(JsonBool(l, "new")) << "new picture while paused: " << l;
            ++resent;
        }
    }
    EXPECT_GE(resent, 1) << "the paused picture was not re-sent";

    const std::vector<std::string> pos = WithAction(lines, "pos");
    ASSERT_EQ(pos.size(), 4u);
    EXPECT_EQ(JsonNumber(pos[0], "pos_ms"), JsonNumber(pos[1], "pos_ms")) << "moved while paused";
    EXPECT_NEAR(JsonNumber(pos[0], "duration_ms"), 4000, 100);
    // The seek lands on 3 s and plays on from there.
    const double afterSeek = JsonNumber(pos[2], "pos_ms");
    EXPECT_GE(afterSeek, 3000);
    EXPECT_LE(afterSeek, 3600);
    EXPECT_GE(JsonNumber(pos[3], "pos_ms"), 0);
    EXPECT_EQ(WithAction(lines, "flush-audio").size(), 1u);
    EXPECT_EQ(WithAction(lines, "seek-ms").size(), 1u);

    EXPECT_EQ(WithCode(lines, 2050).size(), 1u);
    // What the seek skipped is never presented.
    EXPECT_LT(NewPictures(lines).size(), size_t(kClipPictures));
}

// Scripted seeks land on their target: the position logged right after one
// reads the target, and the first new picture after it is the clip's picture
// on screen at the target (known by its CRC-32 in ffmpeg's own decode).
TEST(PlayerScript, SeeksLandOnTheirTarget) {
    const std::string dir = ScratchDir("player-seek-target");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunHeadless(
        {"--events", events, "--script",
         "0.8:seek-ms=2630 0.8:pos 1.6:seek=1 1.6:pos 2.4:seek-ms=3310 2.4:pos 3.2:quit",
         PlayerMedia("av.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ReadLines(events);
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(PlayerMedia("av.mp4"));
    ASSERT_EQ(reference.size(), size_t(kClipPictures));
    const struct {
        const char* action;
        double targetMs;
    } seeks[] = {{"seek-ms", 2630}, {"seek", 1000}, {"seek-ms", 3310}};
    const std::vector<std::string> pos = WithAction(lines, "pos");
    ASSERT_EQ(pos.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(JsonNumber(pos[k], "pos_ms"), seeks[k].targetMs) << "right after seek " << k;
        // The first new picture after the seek's line.
        size_t i = IndexOf(lines, pos[k]);
        while (i < lines.size() &&
               !(JsonNumber(lines[i], "code") == 2049 && JsonBool(lines[i], "new"))) {
            ++i;
        }
        ASSERT_LT(i, lines.size()) << "no picture after seek " << k;
        // Pictures every 40 ms: the one on screen at the target.
        const size_t expected = static_cast<size_t>(seeks[k].targetMs / 40);
        EXPECT_EQ(static_cast<uint32_t>(JsonNumber(lines[i], "crc32")), reference[expected].crc)
            << "seek " << k << " to " << seeks[k].targetMs << " ms";
    }
}

// Script steps still to come keep the session going after the end; a seek
// back then plays again, and the end comes a second time.
TEST(PlayerScript, SeekAfterTheEndPlaysAgain) {
    const std::string dir = ScratchDir("player-replay");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r = RunHeadless(
        {"--events", events, "--speed", "4", "--script", "4:seek-ms=3000", PlayerMedia("av.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ReadLines(events);
    const std::vector<std::string> ends = WithCode(lines, 2050);
    ASSERT_EQ(ends.size(), 2u);
    const std::vector<std::string> seek = WithAction(lines, "seek-ms");
    ASSERT_EQ(seek.size(), 1u);
    EXPECT_LT(JsonNumber(ends[0], "t"), JsonNumber(seek[0], "t"));
    int replayed = 0;
    for (size_t i = IndexOf(lines, seek[0]); i < IndexOf(lines, ends[1]); ++i) {
        replayed += JsonNumber(lines[i], "code") == 2049 && JsonBool(lines[i], "new");
    }
    // The last second of the clip: about 25 pictures.
    EXPECT_GE(replayed, 15);
    EXPECT_LE(replayed, 30);
}

TEST(PlayerSession, DurationStopsBeforeTheEnd) {
    const std::string dir = ScratchDir("player-duration");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunHeadless({"--events", events, "--duration", "2.5", PlayerMedia("av.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("end not reached"), std::string::npos) << r.out;
    const std::vector<std::string> lines = ReadLines(events);
    EXPECT_TRUE(WithCode(lines, 2050).empty());
    const size_t shown = NewPictures(lines).size();
    EXPECT_GT(shown, 0u);
    EXPECT_LT(shown, size_t(kClipPictures));
}

TEST(PlayerSession, QuitStepEndsAtOnce) {
    const ProcessResult r = RunHeadless({"--script", "0.5:quit", PlayerMedia("av.mp4")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("end not reached"), std::string::npos) << r.out;
}

// Audio pulled three times as often moves the audio clock, and the pictures
// with it, faster than real time, and none of the audio is lost.
TEST(PlayerSession, SpeedOutrunsRealTime) {
    const std::string dir = ScratchDir("player-speed");
    const std::string events = dir + "/events.jsonl";
    const ProcessResult r =
        RunHeadless({"--events", events, "--speed", "3", PlayerMedia("av.mp4")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ReadLines(events);
    const std::vector<std::string> ends = WithCode(lines, 2050);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_LT(JsonNumber(ends[0], "t"), 0.75 * kClipAudioMs);
    EXPECT_EQ(NewPictures(lines).size(), size_t(kClipPictures));
    EXPECT_NEAR(JsonNumber(lines.back(), "audio_ms"), kClipAudioMs, 40);
}

}  // namespace
}  // namespace vemora::test
