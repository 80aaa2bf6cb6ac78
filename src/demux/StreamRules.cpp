/*
 * Turns plain numbers read from a container into reported rates, times and sizes, and into seek
 * positions. Seek arithmetic runs through the saturating helpers and TruncateToInt64, so extreme
 * values stop at the int64 limits instead of wrapping. PlanSeek makes the first byte estimate and
 * CorrectedByteTarget refines it from where the seek landed. Both share ByteRate and ClampToFile,
 * so they agree on the assumed rate and the file's bounds; the caller keeps the step count between
 * corrections.
 */
#include "demux/StreamRules.h"

#include "platform/CodePage.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vemora {

namespace {

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// A base rate of N/1 with N above this is a clock rate, not a frame rate.
constexpr int kClockRateThreshold = 100;
constexpr double kBitsPerByte = 0.125;

bool BothNonZero(AVRational r) {
    return r.num != 0 && r.den != 0;
}

int64_t SaturatingMultiply(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        // An overflowing product has no zero factor, so the two signs alone give its direction.
        return ((a < 0) != (b < 0)) ? kInt64Min : kInt64Max;
    }
    return result;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        // A sum overflows only when both operands have the same sign, so the sign of b is enough.
        return b < 0 ? kInt64Min : kInt64Max;
    }
    return result;
}

int64_t SaturatingSubtract(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        // Subtracting a positive b can only overflow downward, a negative one only upward.
        return b > 0 ? kInt64Min : kInt64Max;
    }
    return result;
}

// Truncates toward zero, saturating where the value does not fit.
int64_t TruncateToInt64(double value) {
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exact as a double while kInt64Max is not, so the upper test is >=; -2^63 still fits,
    // so the lower one is strict.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value >= kTwoTo63) {
        return kInt64Max;
    }
    if (value < -kTwoTo63) {
        return kInt64Min;
    }
    return static_cast<int64_t>(value);
}

}  // namespace

FrameRate ChooseFrameRate(AVRational average, AVRational base) {
    AVRational chosen{0, 0};
    if (BothNonZero(average)) {
        chosen = average;
    } else if (BothNonZero(base) && !(base.den == 1 && base.num > kClockRateThreshold)) {
        // 30000/1001 gets here although its numerator exceeds 100, because only a denominator of 1
        // marks a clock; 90000/1 does not.
        chosen = base;
    } else {
        return {};
    }
    FrameRate rate;
    rate.exact = static_cast<double>(chosen.num) / static_cast<double>(chosen.den);
    double whole = std::trunc(rate.exact);
    // Rates of int32 fractions lie within about +-2^31.
    rate.whole = static_cast<int32_t>(std::fmax(std::fmin(whole, 2147483647.0), -2147483648.0));
    return rate;
}

bool IsStillPictureStream(AVRational average, AVRational base, int disposition) {
    if ((disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
        return true;
    }
    return (average.num == 1 && average.den > kClockRateThreshold) ||
           (base.num == 1 && base.den > kClockRateThreshold);
}

bool IsSingleFrameVideo(int64_t frameCount, double streamSeconds, double frameSeconds,
                        double fileSeconds) {
    constexpr double kLongerBySeconds = 1.0;
    if (frameCount == 1) {
        return true;
    }
    // A known count above one outweighs the durations, and without a stream or frame duration
    // there is nothing to compare.
    if (frameCount > 1 || streamSeconds < 0.0 || frameSeconds <= 0.0) {
        return false;
    }
    // With 0.04 s frames, a 0.08 s stream counts as one picture in a 200 s file, but not in a 1 s
    // file.
    return streamSeconds <= 2.0 * frameSeconds && fileSeconds > streamSeconds + kLongerBySeconds;
}

double ParseDurationTag(const char* text) {
    if (text == nullptr) {
        return -1.0;
    }
    int hours = 0, minutes = 0;
    double seconds = 0.0;
    int consumed = 0;
    // The order matters: %n is not counted in the result and sets consumed only after all three
    // fields matched, so text[consumed] then shows whether anything trails.
    if (std::sscanf(text, "%d:%d:%lf%n", &hours, &minutes, &seconds, &consumed) != 3 ||
        text[consumed] != '\0' || hours < 0 || minutes < 0 || minutes > 59 || seconds < 0.0 ||
        seconds >= 60.0) {
        return -1.0;
    }
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

StartTimes SplitStartTime(int64_t startMicroseconds) {
    if (startMicroseconds == AV_NOPTS_VALUE) {
        return {};
    }
    // Each field is the whole start in its own unit, not a part to add: 1500000 gives 1 and 1500.
    return {startMicroseconds / 1000000, startMicroseconds / 1000};
}

int32_t DurationInUnits(int64_t durationMicroseconds, int64_t microsecondsPerUnit) {
    // Checked before the division, which would turn the no-timestamp value into an ordinary
    // number. A known duration can still come out negative: 3000000000 units give -1294967296.
    if (durationMicroseconds == AV_NOPTS_VALUE || microsecondsPerUnit <= 0) {
        return kDurationUnknown;
    }
    // The low 32 bits of the quotient, as a signed number.
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(durationMicroseconds / microsecondsPerUnit)));
}

bool WidePathToFileName(const std::wstring& path, char (&out)[kPathBufferBytes]) {
    // The zero fill supplies the terminator for the copy below, and leaves an empty name on
    // failure.
    std::memset(out, 0, sizeof(out));
    const std::string bytes = FileNameToBytes(std::wstring_view(path.c_str()));
    if (bytes.empty() || bytes.size() >= kPathBufferBytes) {
        return false;  // nothing to open, or no room for the terminating zero
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return true;
}

namespace {

double ByteRate(int64_t bitRate) {
    return bitRate != 0 ? static_cast<double>(bitRate) * kBitsPerByte
                        : static_cast<double>(kDefaultByteRate);
}

int64_t ClampToFile(int64_t position, int64_t fileSize) {
    if (position < 0) {
        return 0;
    }
    // With an unknown size only the lower bound applies.
    if (fileSize > 0 && position > fileSize) {
        return fileSize;
    }
    return position;
}

}  // namespace

SeekPlan PlanSeek(const SeekInput& input) {
    SeekPlan plan;
    plan.mode = input.mode;
    int64_t delta = SaturatingSubtract(input.target, input.current);
    plan.timeTarget = SaturatingMultiply(input.target, input.microsecondsPerUnit);
    if (input.startTimeMicroseconds != AV_NOPTS_VALUE && input.startTimeMicroseconds > 0) {
        plan.timeTarget = SaturatingAdd(plan.timeTarget, input.startTimeMicroseconds);
    }
    plan.target = plan.timeTarget;
    // A seek by time leaves flags and relative at their defaults of 0.
    if (!input.byBytes) {
        return plan;
    }
    double byteRate = ByteRate(input.bitRate);
    // From 60 s to 70 s at 8000000 bit/s is 10 s, or 10000000 bytes past the reference position.
    double seconds =
        static_cast<double>(delta) * static_cast<double>(input.microsecondsPerUnit) / 1000000.0;
    int64_t bytes = TruncateToInt64(seconds * byteRate);
    int64_t target = ClampToFile(SaturatingAdd(input.referencePosition, bytes), input.fileSize);
    plan.flags = AVSEEK_FLAG_BYTE;
    plan.target = target;
    // Taken from the clamped target, not from bytes: reference 1000 and a distance of -5000 give
    // target 0 and relative -1000.
    plan.relative = SaturatingSubtract(target, input.referencePosition);
    return plan;
}

int64_t CorrectedByteTarget(double target, const ByteLanding& landing, double tolerance,
                            int64_t bitRate, int64_t fileSize, int step) {
    // Each further step backs off by twice the margin of the one before.
    constexpr double kFirstMarginSeconds = 1.0;
    // Margins run 1, 2, 4 seconds and so on; the clamp keeps the shift valid for any step.
    const double margin =
        kFirstMarginSeconds * static_cast<double>(int64_t{1} << std::clamp(step, 0, 16));
    double seconds = 0.0;
    if (landing.time > target + tolerance) {
        // Target 100, landing 103, step 1: back by 3 + 2 = 5 seconds.
        seconds = -((landing.time - target) + margin);
    } else if (target - landing.time > kMaxForwardDecodeSeconds) {
        seconds = (target - landing.time) - margin;
    } else {
        return -1;
    }
    const int64_t bytes = TruncateToInt64(seconds * ByteRate(bitRate));
    const int64_t next = ClampToFile(SaturatingAdd(landing.position, bytes), fileSize);
    // An unchanged position, such as 0 after clamping, would only repeat the same landing, so the
    // search ends.
    return next == landing.position ? -1 : next;
}

double TimestampToSeconds(int64_t timestamp, AVRational timeBase) {
    if (timestamp == AV_NOPTS_VALUE || timeBase.den == 0) {
        return 0.0;
    }
    return static_cast<double>(timestamp) * static_cast<double>(timeBase.num) /
           static_cast<double>(timeBase.den);
}

PictureSize FitCoverPicture(int32_t width, int32_t height) {
    constexpr int64_t kMaxWidth = 1920;
    constexpr int64_t kMaxHeight = 1080;
    // Also keeps zero sizes away from the divisions below. Sizes returned here may be odd.
    if (width <= 0 || height <= 0 || (width <= kMaxWidth && height <= kMaxHeight)) {
        return {width, height};
    }
    // The side that overshoots more is held at its limit; the other follows,
    // rounded to the nearest even value.
    int64_t w = kMaxWidth;
    // Adding half the divisor rounds to nearest before doubling: 3840 x 1600 gives 400 * 2 = 800.
    int64_t h = (static_cast<int64_t>(height) * kMaxWidth + width) / (2 * width) * 2;
    // Cross-multiplied to compare aspects without dividing; 4000 x 3000 is held by height and
    // becomes 1440 x 1080.
    if (static_cast<int64_t>(height) * kMaxWidth > static_cast<int64_t>(width) * kMaxHeight) {
        h = kMaxHeight;
        w = (static_cast<int64_t>(width) * kMaxHeight + height) / (2 * height) * 2;
    }
    // Very thin pictures round to 0: 10000 x 1 would otherwise have no height.
    return {static_cast<int32_t>(w < 2 ? 2 : w), static_cast<int32_t>(h < 2 ? 2 : h)};
}

int32_t VideoDecoderThreads(int32_t width, int32_t height, double frameRate) {
    constexpr double kAssumedFrameRate = 30.0;
    // NaN fails these comparisons too and falls back to the assumed rate.
    const double rate = frameRate > 0.0 && frameRate < 1000.0 ? frameRate : kAssumedFrameRate;
    const double pixels = static_cast<double>(width > 0 ? width : 0) *
                          static_cast<double>(height > 0 ? height : 0) * rate;
    const double threads = std::ceil(pixels / static_cast<double>(kPixelsPerDecoderThread));
    const double least = static_cast<int64_t>(width) * height > kOneThreadPixels ? 2.0 : 1.0;
    // Also covers an empty size, whose thread count is 0.
    if (threads < least) {
        return static_cast<int32_t>(least);
    }
    // Compared as a double, so a huge count is capped before the cast.
    return threads > kMaxDecoderThreads ? kMaxDecoderThreads : static_cast<int32_t>(threads);
}

}  // namespace vemora
