// The small arithmetic rules of the Demuxer, as pure functions: how a stream's
// frame rate, start time and duration are reported, when a video stream is only
// a still picture, how a path becomes UTF-8 for FFmpeg, and how a seek request
// turns into a target, a distance and bounds. They touch no state, so any
// thread may call them.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <string>

namespace vemora {

// The frame rate reported for a stream: the average rate when FFmpeg knows
// one, else the base rate unless it is a clock rate (N/1 with N > 100), else
// none. `whole` is truncated toward zero (299/10 gives 29); `exact` is the
// same rate unrounded, 0.0 when there is none.
struct FrameRate {
    int32_t whole = 0;
    double exact = 0.0;
};
FrameRate ChooseFrameRate(AVRational average, AVRational base);

// The largest picture the engine plays (Open refuses a larger video), and the
// most pixels a decoder may make of one picture of a video or of a cover (a
// cover is scaled to fit, so it may be larger than a video). Decoders, the
// probe's included, are held to these, so that a file declaring a huge
// picture is refused before anything that size is decoded. The video bound
// leaves room for coded sizes above the shown one (rows up to a whole block).
constexpr int32_t kMaxPictureWidth = 4096;
constexpr int32_t kMaxPictureHeight = 2160;
constexpr int64_t kMaxVideoPixels = int64_t{2} * kMaxPictureWidth * kMaxPictureHeight;
constexpr int64_t kMaxCoverPixels = int64_t{8192} * 8192;

// A picture stream that is a still (a cover image): an attached picture, or a
// stream whose average or base rate is 1/N with N > 100.
bool IsStillPictureStream(AVRational average, AVRational base, int disposition);

// A video stream that is one picture for the whole of a longer file (and not
// flagged as a cover): its frame count is 1, or its own duration (seconds,
// negative unknown) is at most two frames while the file lasts more than a
// second longer. frameCount <= 0 and frameSeconds <= 0: unknown.
bool IsSingleFrameVideo(int64_t frameCount, double streamSeconds, double frameSeconds,
                        double fileSeconds);

// A duration tag as Matroska files carry it per track ("HH:MM:SS.fraction"),
// in seconds; -1 when the text is not one.
double ParseDurationTag(const char* text);

// The container's start time (microseconds) in whole seconds and whole
// milliseconds, truncated toward zero. FFmpeg's no-timestamp value counts as 0.
struct StartTimes {
    int64_t seconds = 0;
    int64_t milliseconds = 0;
};
StartTimes SplitStartTime(int64_t startMicroseconds);

// What GetDuration / GetDurationMs report when the container does not know its
// duration (FFmpeg's no-timestamp value), and without an input.
constexpr int32_t kDurationUnknown = -1;

// A container duration (microseconds) divided by `microsecondsPerUnit` and
// truncated, its low 32 bits as a signed number; kDurationUnknown for
// FFmpeg's no-timestamp value.
int32_t DurationInUnits(int64_t durationMicroseconds, int64_t microsecondsPerUnit);

// Converts a wide path to the bytes of the file it names (FileNameToBytes:
// UTF-8, and U+DC80..U+DCFF as the byte each carries) into a zero-filled
// buffer of kPathBufferBytes. False for an empty path and for a path whose
// bytes with their terminating zero do not fit. Conversion stops at the first
// zero character.
constexpr size_t kPathBufferBytes = 1024;
bool WidePathToFileName(const std::wstring& path, char (&out)[kPathBufferBytes]);

// Bytes per second assumed for a byte seek when the container gives no bit
// rate.
constexpr int64_t kDefaultByteRate = 180000;

// How a seek lands. Exact: the first picture handed over is the one whose
// display interval contains the target, and the audio starts at the target;
// what lies between the key frame before the target and the target is
// decoded and dropped. Keyframe: playback goes on from the key frame at or
// before the target, as fast as the input allows.
enum SeekMode : int32_t {
    SeekModeExact = 0,
    SeekModeKeyframe = 1,
};

// Everything a seek request is computed from.
struct SeekInput {
    int64_t target = 0;                     // seconds or milliseconds, as asked
    int64_t current = 0;                    // the position the owner reports now, same unit
    int64_t microsecondsPerUnit = 1000000;  // 1,000,000 (seconds) or 1000 (ms)
    bool byBytes = false;                   // the input seeks by byte position
    int64_t startTimeMicroseconds = 0;      // container start time (no-timestamp value: none)
    int64_t referencePosition = 0;          // byte position the distance counts from
    int64_t bitRate = 0;                    // container bit rate, 0 when unknown
    int64_t fileSize = 0;                   // input size in bytes, <= 0 when unknown
    int32_t mode = SeekModeExact;
};

// The request as the loop carries it out.
struct SeekPlan {
    int64_t target = 0;    // microseconds, or a byte position with the byte flag
    int64_t relative = 0;  // byte distance from the reference; 0 for a seek by time
    int32_t flags = 0;     // 0, or AVSEEK_FLAG_BYTE
    // The target as a time in microseconds of the file's own clock (the
    // container's start time added), also for a seek by bytes: an exact seek
    // lands on it, and an input with discontinuous timestamps is tried by
    // time first.
    int64_t timeTarget = 0;
    int32_t mode = SeekModeExact;
};

// timeTarget: the target in microseconds, shifted by the container's start
// time when that is greater than 0.
// By time: the target in microseconds, shifted by the container's start time
// when that is greater than 0 (so that position T of the host's clock is
// start + T in the file). By bytes: the reference position plus the time
// difference times the byte rate, kept inside the file (0 to fileSize), since
// a byte position outside it can only fail. Every product saturates instead of
// overflowing.
SeekPlan PlanSeek(const SeekInput& input);

// Where a seek on an input that seeks by bytes landed: the time of the first
// picture decoded after it (seconds of the file's clock) and the byte position
// of that picture's packet.
struct ByteLanding {
    double time = 0.0;
    int64_t position = 0;
};

// Byte positions cannot be aimed exactly: a byte seek lands on whatever
// picture follows the estimated position, and only a key frame gives one.
// The next byte position to try after a landing, or -1 when the landing can
// stay: a landing after the target (by more than `tolerance` seconds) moves
// back by the distance plus a margin that grows with each step (so that a
// key frame before the target is reached); a landing more than
// kMaxForwardDecodeSeconds before the target moves forward by the distance
// less that margin. step counts the corrections made so far (0 first).
// bitRate 0 uses kDefaultByteRate; the result stays inside 0 to fileSize.
constexpr double kMaxForwardDecodeSeconds = 30.0;
int64_t CorrectedByteTarget(double target, const ByteLanding& landing, double tolerance,
                            int64_t bitRate, int64_t fileSize, int step);

// A timestamp in a time base, in seconds; FFmpeg's no-timestamp value is 0.
double TimestampToSeconds(int64_t timestamp, AVRational timeBase);

// The size a cover picture is shown at: its own when it fits 1920 x 1080,
// else scaled down to fit with its aspect kept, both sides even (at least 2).
struct PictureSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};
PictureSize FitCoverPicture(int32_t width, int32_t height);

// Decoder threads for a video stream of width x height at frameRate pictures
// a second (0 or less: unknown, taken as 30): one thread for every
// kPixelsPerDecoderThread pixels a second, at least 1 (2 for pictures larger
// than kOneThreadPixels, whatever their rate) and at most kMaxDecoderThreads. Never FFmpeg's one
// thread per core, whose frame threads each hold pictures of their own (memory) and hold back the
// first picture by one packet per thread (start-up and seek latency).
//
// Measured with FFmpeg 5.1's H.264 decoder on 10 s, 30 fps, 8 Mbit/s (1080p)
// and 30 Mbit/s (2160p) clips, `ffmpeg -threads N -f null`, medians of 3 on
// a shared 15-core machine (wall s / CPU s / peak MiB):
//
//   threads   720x480          1920x1080         3840x2160
//   1         0.46/0.42/61     2.36/2.27/79      9.02/8.93/153
//   2         0.51/0.50/62     1.57/2.74/88      5.64/10.4/184
//   3         0.51/0.55/64     1.56/2.99/97      4.12/10.4/210
//   4         0.49/0.54/67     1.36/2.84/106     3.51/10.2/253
//   auto (16) 0.48/0.66/95     0.90/3.12/189     2.31/10.7/528
//
// One thread decodes about 260 million pixels a second here (1080p at
// 4.2 times real time, 2160p at 1.1 times); every extra thread costs CPU
// (1080p: 2.27 s on one, 3.12 s on sixteen) and memory. 130 million pixels a
// second per thread leaves each thread busy half the time or less, so the
// stream decodes in real time with room to spare even on two cores (2160p30
// on two threads: 1.8 times real time): 1080p60, 1440p30 and below get 1
// thread, 2160p30 2, 2160p60 4. Played at real time under vemora-play,
// 2160p30 on 2 threads took 3 % less CPU and 10 % less memory (237 against
// 264 MiB) than on 3, with every picture in time.
//
// Pictures above 1440p get 2 threads at any frame rate: one thread is barely
// real time for 2160p (1.1 times) and has no room left for a slower machine,
// a sanitizer build or a 24 fps stream whose key frames come in bursts.
constexpr int64_t kPixelsPerDecoderThread = 130000000;
constexpr int64_t kOneThreadPixels = 2560 * 1440;
constexpr int32_t kMaxDecoderThreads = 8;
int32_t VideoDecoderThreads(int32_t width, int32_t height, double frameRate);

}  // namespace vemora
