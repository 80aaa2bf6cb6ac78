// The numbered commands beyond 100-102 end to end: a host asks for the
// picture's properties, opts into plain audio files and more extensions,
// tells the engine its output latency and asks for the time of the picture
// it is given. Real clips, real threads; ffprobe and FFmpeg's own decode are
// the oracles.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "support/Paths.h"
#include "support/PlaybackSession.h"
#include "support/ReferenceAudio.h"
#include "support/ReferenceDecoder.h"

namespace vemora::test {
namespace {

using std::chrono::seconds;

constexpr auto kPlayTimeout = seconds(60);

// "64:45" or "25/1" as a pair; {0, 0} when it is not one.
std::pair<long, long> Ratio(const std::string& text) {
    const size_t at = text.find_first_of(":/");
    if (at == std::string::npos) {
        return {0, 0};
    }
    return {std::atol(text.substr(0, at).c_str()), std::atol(text.substr(at + 1).c_str())};
}

uint32_t MatrixOf(const std::string& space) {
    if (space == "bt709") {
        return ColorMatrixBt709;
    }
    if (space == "bt470bg" || space == "smpte170m") {
        return ColorMatrixBt601;
    }
    if (space == "bt2020nc" || space == "bt2020c") {
        return ColorMatrixBt2020;
    }
    return ColorMatrixUnknown;
}

uint32_t RangeOf(const std::string& range, const std::string& pixelFormat) {
    if (range == "tv") {
        return ColorRangeLimited;
    }
    if (range == "pc" || pixelFormat.rfind("yuvj", 0) == 0) {
        return ColorRangeFull;
    }
    return ColorRangeUnknown;
}

// The level-1 lines that name a command.
size_t CommandErrors(const RecordingSink& sink, uint32_t command) {
    const std::wstring name = L"FFmpegMediaFile::Command " + std::to_wstring(command) + L":";
    size_t n = 0;
    for (const RecordedEvent& e : sink.EventsWithCode(EventLog)) {
        n += e.param1 == LogError && e.text.rfind(name, 0) == 0 ? 1 : 0;
    }
    return n;
}

class VideoPropertiesMatchFfprobe : public testing::TestWithParam<const char*> {};

TEST_P(VideoPropertiesMatchFfprobe, ForEachClip) {
    const std::string clip = GetParam();
    const std::string path = MediaPath(clip);
    auto stream = Ffprobe("-select_streams v:0 -show_streams -of default=nw=1", path);
    auto format = Ffprobe("-show_format -of default=nw=1", path);
    ASSERT_FALSE(stream.empty()) << "ffprobe gave nothing for " << clip;

    PlaybackSession session(clip);
    ASSERT_EQ(session.Open(), 1);
    VideoProperties props{};
    props.size = sizeof props;
    ASSERT_EQ(session.File()->Command(CommandGetVideoProperties,
                                      reinterpret_cast<uintptr_t>(&props), 0, 0, 0),
              1);

    const int width = std::atoi(stream["width"].c_str());
    const int height = std::atoi(stream["height"].c_str());
    EXPECT_EQ(props.size, sizeof props);
    EXPECT_EQ(props.width, width);
    EXPECT_EQ(props.height, height);
    // ffprobe prints the display matrix's counter-clockwise angle; the
    // record says how far to turn clockwise.
    const int probeRotation = std::atoi(stream["rotation"].c_str());
    const int rotation = ((-probeRotation) % 360 + 360) % 360;
    EXPECT_EQ(props.rotation, rotation);
    auto sar = Ratio(stream["sample_aspect_ratio"]);
    if (sar.first <= 0 || sar.second <= 0) {
        sar = {1, 1};
    }
    EXPECT_EQ(props.sarNum, sar.first);
    EXPECT_EQ(props.sarDen, sar.second);
    int displayWidth = static_cast<int>(std::lround(double(width) * sar.first / sar.second));
    int displayHeight = height;
    if (rotation == 90 || rotation == 270) {
        std::swap(displayWidth, displayHeight);
    }
    EXPECT_EQ(props.displayWidth, displayWidth);
    EXPECT_EQ(props.displayHeight, displayHeight);
    EXPECT_EQ(props.colorMatrix, MatrixOf(stream["color_space"]));
    EXPECT_EQ(props.colorRange, RangeOf(stream["color_range"], stream["pix_fmt"]));
    const auto rate = Ratio(stream["avg_frame_rate"]);
    ASSERT_GT(rate.second, 0);
    EXPECT_NEAR(props.frameRate, double(rate.first) / rate.second, 1e-9);
    EXPECT_NEAR(static_cast<double>(props.durationMs), std::atof(format["duration"].c_str()) * 1000,
                1.0);
    EXPECT_NEAR(static_cast<double>(props.startMs),
                std::max(0.0, std::atof(format["start_time"].c_str()) * 1000), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoPropertiesMatchFfprobe,
                         testing::Values("rotate_90.mp4", "rotate_180.mp4", "rotate_270.mp4",
                                         "sar_64_45.mkv", "sar_32_27.mp4", "bt2020.mkv",
                                         "yuvj420p.mkv", "rate_29_97.mp4", "start_12s.mkv"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });

TEST(VideoProperties, AudioOnlyFileHasNoPicture) {
    PlaybackSession session("cover.mp3");
    ASSERT_EQ(session.Open(), 1);
    VideoProperties props{};
    props.size = sizeof props;
    session.File()->Command(CommandGetVideoProperties, reinterpret_cast<uintptr_t>(&props), 0, 0,
                            0);
    EXPECT_EQ(props.width, 0);
    EXPECT_EQ(props.displayWidth, 0);
    EXPECT_EQ(props.sarNum, 1);
    EXPECT_EQ(props.sarDen, 1);
    EXPECT_GT(props.durationMs, 1900);
}

// A bad argument: 1 (the number is known), nothing changed, one line at
// level 1 that names the command.
TEST(CommandArguments, BadArgumentsChangeNothingAndSayWhy) {
    PlaybackSession session("h264_aac.mp4");
    IMediaFile* file = session.File();
    VideoProperties props{};
    std::memset(&props, 0x5a, sizeof props);
    props.size = sizeof props;
    const VideoProperties before = props;

    // Before Open there is nothing to describe.
    EXPECT_EQ(
        file->Command(CommandGetVideoProperties, reinterpret_cast<uintptr_t>(&props), 0, 0, 0), 1);
    EXPECT_EQ(std::memcmp(&props, &before, sizeof props), 0);
    EXPECT_EQ(CommandErrors(session.Sink(), CommandGetVideoProperties), 1u);
    ASSERT_EQ(session.Open(), 1);

    struct Case {
        uint32_t command;
        uintptr_t a;
    };
    VideoProperties small = before;
    small.size = sizeof small - 1;
    const Case cases[] = {
        {CommandGetVideoProperties, 0},
        {CommandGetVideoProperties, reinterpret_cast<uintptr_t>(&small)},
        {CommandSetOpenFlags, 4},
        {CommandSetAudioLatency, 10001},
        {CommandGetPicturePts, 0},
        {CommandGetVersion, 0},
    };
    for (const Case& c : cases) {
        session.Sink().Clear();
        EXPECT_EQ(file->Command(c.command, c.a, 0, 0, 0), 1) << c.command;
        EXPECT_EQ(CommandErrors(session.Sink(), c.command), 1u) << c.command;
    }
    EXPECT_EQ(std::memcmp(&small.width, &before.width, sizeof small - sizeof small.size), 0);

    // A larger record is accepted: only the engine's fields are written.
    struct Larger {
        VideoProperties props;
        uint32_t extra;
    } larger{};
    larger.props.size = sizeof larger;
    larger.extra = 0xabcdef;
    file->Command(CommandGetVideoProperties, reinterpret_cast<uintptr_t>(&larger), 0, 0, 0);
    EXPECT_EQ(larger.props.size, sizeof larger);
    EXPECT_EQ(larger.props.width, 320);
    EXPECT_EQ(larger.extra, 0xabcdefu);
    EXPECT_EQ(file->Command(112, 0, 0, 0, 0), 0);
}

// The versions at run time, on an instance that never opened: the library's
// own (as its header says) and the FFmpeg libraries' as loaded, also as text.
TEST(Commands, VersionAtRunTime) {
    RecordingSink sink;
    IMediaFile* file = CreateInstance(L"never-opened.mp4", &sink);
    VersionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(file->Command(CommandGetVersion, reinterpret_cast<uintptr_t>(&info), 0, 0, 0), 1);
    EXPECT_EQ(info.major, static_cast<uint32_t>(VEMORA_VERSION_MAJOR));
    EXPECT_EQ(info.minor, static_cast<uint32_t>(VEMORA_VERSION_MINOR));
    EXPECT_EQ(info.patch, static_cast<uint32_t>(VEMORA_VERSION_PATCH));
    EXPECT_EQ(info.avformat, avformat_version());
    EXPECT_EQ(info.avcodec, avcodec_version());
    EXPECT_EQ(info.avutil, avutil_version());
    const std::string text = info.text;
    const std::string expected = "vemora " + std::to_string(VEMORA_VERSION_MAJOR) + "." +
                                 std::to_string(VEMORA_VERSION_MINOR) + "." +
                                 std::to_string(VEMORA_VERSION_PATCH) + " (libavformat " +
                                 std::to_string(LIBAVFORMAT_VERSION_MAJOR) + ".";
    EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
    EXPECT_NE(text.find("libswresample "), std::string::npos) << text;
    // A record too small is refused with a reason, and left as it was.
    VersionInfo small{};
    small.size = sizeof small - 1;
    EXPECT_EQ(file->Command(CommandGetVersion, reinterpret_cast<uintptr_t>(&small), 0, 0, 0), 1);
    EXPECT_EQ(small.major, 0u);
    EXPECT_EQ(CommandErrors(sink, CommandGetVersion), 1u);
    DestroyInstance(file);
}

// Plain audio files: refused by default, played to the end with every
// sample of FFmpeg's decode when the host opts in.
struct PlainAudioCase {
    const char* clip;
    bool pictureForAudio;
};

class PlainAudioFiles : public testing::TestWithParam<PlainAudioCase> {};

TEST_P(PlainAudioFiles, AreRefusedByDefault) {
    PlaybackSession session(GetParam().clip);
    EXPECT_EQ(session.Open(), 0);
    EXPECT_EQ(session.Sink().Count(EventOpenFailed), 1u);
}

TEST_P(PlainAudioFiles, PlayAllTheirAudioWhenAsked) {
    const PlainAudioCase c = GetParam();
    PlaybackSession::Options options;
    options.pictureForAudio = c.pictureForAudio;
    options.keepAudio = true;
    PlaybackSession session(c.clip, options);
    EXPECT_EQ(session.File()->Command(CommandSetOpenFlags, OpenFlagAudioWithoutPicture, 0, 0, 0),
              1);
    ASSERT_EQ(session.Open(), 1);
    EXPECT_EQ(session.File()->IsAudioOnly(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    session.StopAudio();

    const ReferenceAudio reference = DecodeReferenceAudio(MediaPath(c.clip));
    ASSERT_FALSE(reference.samples.empty());
    EXPECT_EQ(session.LastSampleRate(), static_cast<uint32_t>(reference.sampleRate));
    EXPECT_EQ(session.LastChannels(), static_cast<uint32_t>(reference.channels));
    const std::vector<int16_t> pulled = session.AudioSamples();
    // All of it, less what is under one 20 ms block at the end.
    const size_t block = static_cast<size_t>(reference.sampleRate / 50 * reference.channels);
    ASSERT_LE(pulled.size(), reference.samples.size());
    EXPECT_GT(pulled.size() + block, reference.samples.size());
    size_t differing = 0;
    for (size_t i = 0; i < pulled.size(); ++i) {
        differing += std::abs(pulled[i] - reference.samples[i]) > 1 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);

    const auto pictures = PictureEvents(session.Sink().Events());
    if (c.pictureForAudio) {
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(pictures.front().frame.width, 480);  // the music note
        EXPECT_EQ(pictures.front().frame.height, 360);
    } else {
        EXPECT_TRUE(pictures.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, PlainAudioFiles,
                         testing::Values(PlainAudioCase{"audio.wav", false},
                                         PlainAudioCase{"audio.flac", true},
                                         PlainAudioCase{"plain.mp3", false},
                                         PlainAudioCase{"plain.mp3", true}));

TEST(OpenFlags, ProbeFollowsTheSameRules) {
    PlaybackSession session("audio.wav");
    MediaInfo info{};
    uint32_t audioOnly = 7;
    EXPECT_EQ(session.File()->GetMediaInfo(0, &audioOnly, &info), 0);
    EXPECT_EQ(audioOnly, 7u);
    session.File()->Command(CommandSetOpenFlags, OpenFlagAudioWithoutPicture, 0, 0, 0);
    EXPECT_EQ(session.File()->GetMediaInfo(0, &audioOnly, &info), 1);
    EXPECT_EQ(audioOnly, 1u);
    EXPECT_EQ(info.videoWidth, 0u);
    EXPECT_STREQ(info.audioCodecName, "pcm_s16le");
}

TEST(OpenFlags, MoreExtensionsOnlyWhenAsked) {
    {
        PlaybackSession session("audio.m4a");
        EXPECT_EQ(session.Open(), 0);
        EXPECT_EQ(session.Sink().Count(EventOpenFailed), 0u);  // refused by its name
    }
    PlaybackSession session("audio.m4a");
    session.File()->Command(CommandSetOpenFlags,
                            OpenFlagAudioWithoutPicture | OpenFlagMoreExtensions, 0, 0, 0);
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kPlayTimeout));
}

// Command 110 inside Notify gives the time of the picture delivered; the
// picture is found in FFmpeg's decode by its bytes.
TEST(PicturePts, IsThePictureTimeInsideNotifyOnly) {
    // Declared before the session, which stops its threads when it goes.
    std::mutex lock;
    std::vector<std::pair<uint32_t, int64_t>> seen;  // CRC, time
    PlaybackSession session("h264_only.mp4");
    IMediaFile* file = session.File();
    session.Sink().onEvent = [&](const RecordedEvent& e) {
        if (e.code != EventVideoFrame) {
            return;
        }
        int64_t ms = -2;
        file->Command(CommandGetPicturePts, reinterpret_cast<uintptr_t>(&ms), 0, 0, 0);
        std::lock_guard<std::mutex> guard(lock);
        seen.emplace_back(e.crc, ms);
    };
    int64_t outside = -2;
    file->Command(CommandGetPicturePts, reinterpret_cast<uintptr_t>(&outside), 0, 0, 0);
    EXPECT_EQ(outside, -1);
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    session.Close();
    session.Sink().onEvent = nullptr;
    file->Command(CommandGetPicturePts, reinterpret_cast<uintptr_t>(&outside), 0, 0, 0);
    EXPECT_EQ(outside, -1);

    const auto reference = DecodeReferenceFrames(MediaPath("h264_only.mp4"));
    std::lock_guard<std::mutex> guard(lock);
    size_t matched = 0;
    for (const auto& [crc, ms] : seen) {
        const int index = FindFrame(reference, crc);
        if (index < 0) {
            EXPECT_EQ(ms, -1) << "a built-in picture has no time";
            continue;
        }
        ++matched;
        EXPECT_NEAR(static_cast<double>(ms), reference[index].pts * 1000.0, 1.0);
    }
    EXPECT_GE(matched, reference.size());
}

// With an output latency, the picture shown while the host pulls the audio
// of time T is the picture of T - latency. T is the time of the audio pulled
// so far: where the first block pulled lies in FFmpeg's decode of the track,
// plus the bytes pulled since. The picture's time is Command 110's.
class AudioLatency : public testing::TestWithParam<int> {};

TEST_P(AudioLatency, PicturesFollowTheSoundHeard) {
    const int latencyMs = GetParam();
    // Declared before the session, which stops its threads when it goes.
    std::mutex lock;
    std::vector<std::pair<uint64_t, int64_t>> seen;  // bytes pulled, picture time
    PlaybackSession::Options options;
    options.keepAudio = true;
    PlaybackSession session("h264_aac.mp4", options);
    IMediaFile* file = session.File();
    EXPECT_EQ(file->Command(CommandSetAudioLatency, static_cast<uintptr_t>(latencyMs), 0, 0, 0), 1);
    session.Sink().onEvent = [&](const RecordedEvent& e) {
        if (e.code != EventVideoFrame) {
            return;
        }
        int64_t ms = -1;
        file->Command(CommandGetPicturePts, reinterpret_cast<uintptr_t>(&ms), 0, 0, 0);
        const uint64_t bytes = session.AudioBytes();
        if (ms >= 200 && bytes > 0) {
            std::lock_guard<std::mutex> guard(lock);
            seen.emplace_back(bytes, ms);
        }
    };
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kPlayTimeout));
    session.StopAudio();
    session.Close();
    session.Sink().onEvent = nullptr;

    const ReferenceAudio reference = DecodeReferenceAudio(MediaPath("h264_aac.mp4"));
    const std::vector<int16_t> pulled = session.AudioSamples();
    constexpr size_t kBlockSamples = 44100 / 50 * 2;
    ASSERT_GE(pulled.size(), kBlockSamples);
    const long first = FindSamples(reference.samples, pulled.data(), kBlockSamples, 2, 0, 44100, 1);
    ASSERT_GE(first, 0) << "the first block pulled is not in FFmpeg's decode";
    const double firstMs = (reference.startSeconds + double(first) / 2 / 44100) * 1000.0;

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(seen.size(), 20u);
    std::vector<double> lags;  // time of the audio pulled minus the picture's time
    for (const auto& [bytes, ms] : seen) {
        lags.push_back(firstMs + double(bytes) / (44100 * 4) * 1000.0 - double(ms));
    }
    std::sort(lags.begin(), lags.end());
    const double median = lags[lags.size() / 2];
    // A picture is released once the sound heard reaches its own time: the
    // start of the block just handed over (the latency later) lies within
    // half a block of it, and the audio pulled so far ends that whole block
    // (20 ms) later. So the audio pulled lies latency + 20 ms ahead of the
    // picture, give or take a tick.
    EXPECT_NEAR(median, latencyMs + 20.0, 15.0);
}

INSTANTIATE_TEST_SUITE_P(Latencies, AudioLatency, testing::Values(0, 100));

// EventLog's param2 names the instance whose work produced the message, while
// the message goes to the lowest-addressed instance.
TEST(LogOrigin, NamesTheInstanceWhoseWorkLogged) {
    const std::string dir = ScratchDir("log_origin");
    const std::string clip = dir + "/clip.mp4";
    std::filesystem::copy_file(MediaPath("h264_aac.mp4"), clip);
    {
        FILE* srt = std::fopen((dir + "/clip.srt").c_str(), "w");
        ASSERT_NE(srt, nullptr);
        std::fputs("1\n00:00:00,100 --> 00:00:01,000\nHello\n", srt);
        std::fclose(srt);
    }
    PlaybackSession a(clip), b(clip);
    PlaybackSession& low = a.File() < b.File() ? a : b;
    PlaybackSession& high = a.File() < b.File() ? b : a;

    high.File()->Pause();
    Log(LogInfo, L"process-wide");
    auto logs = low.Sink().EventsWithCode(EventLog);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].text, L"FFMediaFile Pause");
    EXPECT_EQ(logs[0].param2, reinterpret_cast<uintptr_t>(high.File()));
    EXPECT_EQ(logs[1].param2, 0u);
    high.File()->Resume();

    // The subtitle worker's thread logs each entry it renders.
    ASSERT_EQ(high.Open(), 1);
    ASSERT_TRUE(low.Sink().WaitFor(
        [](const std::vector<RecordedEvent>& events) {
            return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
                return e.code == EventLog && e.text.find(L"Subtilte") != std::wstring::npos;
            });
        },
        kPlayTimeout));
    for (const RecordedEvent& e : low.Sink().EventsWithCode(EventLog)) {
        if (e.text.find(L"Subtilte") != std::wstring::npos) {
            EXPECT_EQ(e.param2, reinterpret_cast<uintptr_t>(high.File()));
            EXPECT_NE(e.thread, std::this_thread::get_id());
        }
    }
}

}  // namespace
}  // namespace vemora::test
