/*
 * Checks the demuxer's rule functions by value, from frame rates, start times and durations to
 * seek planning, without opening a media file. Nearly every test keeps a local table of inputs and
 * expected results and loops over it, so a new case is usually one more row. The checks are EXPECT
 * ones, which let the remaining rows run after a failure, and the text streamed after them
 * identifies the row. The tests share nothing but two constants, so their order does not matter.
 * Where a rule has a limit, rows on both sides of it usually pin it down.
 */
#include "demux/StreamRules.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <limits>
#include <string>

namespace vemora {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The average rate wins when it is usable, and the base rate stands in when the average has a zero
// in it. The whole rate is cut, not rounded: 299/10 gives 29 beside the exact 29.9. The last row
// shows that 250/1 is accepted as an average, although a base of 120/1 is turned down. A result of
// 0 means that no rate is known.
TEST(FrameRateRule, Table) {
    struct Case {
        AVRational average;
        AVRational base;
        int32_t whole;
        double exact;
    };
    const Case cases[] = {
        {{299, 10}, {30, 1}, 29, 29.9},
        {{0, 0}, {25, 1}, 25, 25.0},
        {{0, 0}, {120, 1}, 0, 0.0},    // a clock rate, not a frame rate
        {{0, 0}, {90000, 1}, 0, 0.0},  // what FFmpeg gives a cover picture
        {{30000, 1001}, {0, 0}, 29, 30000.0 / 1001.0},
        {{0, 1}, {24000, 1001}, 23, 24000.0 / 1001.0},
        {{0, 0}, {1000, 3}, 333, 1000.0 / 3.0},  // not of the form N/1
        {{0, 0}, {0, 0}, 0, 0.0},
        {{250, 1}, {250, 1}, 250, 250.0},
    };
    for (const Case& c : cases) {
        FrameRate rate = ChooseFrameRate(c.average, c.base);
        EXPECT_EQ(rate.whole, c.whole) << c.average.num << "/" << c.average.den;
        EXPECT_DOUBLE_EQ(rate.exact, c.exact) << c.average.num << "/" << c.average.den;
    }
}

// Both results express the entire start time, so the milliseconds are not the remainder after the
// seconds: 13389978 gives 13 and 13389. Division cuts towards zero, which is why -500000 gives 0
// seconds and -500 milliseconds. A missing start time counts as 0.
TEST(StartTimeRule, Table) {
    struct Case {
        int64_t microseconds;
        int64_t seconds;
        int64_t milliseconds;
    };
    const Case cases[] = {
        {400000, 0, 400},      {-500000, 0, -500},     {2000000, 2, 2000},
        {13389978, 13, 13389}, {AV_NOPTS_VALUE, 0, 0}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        StartTimes t = SplitStartTime(c.microseconds);
        EXPECT_EQ(t.seconds, c.seconds) << c.microseconds;
        EXPECT_EQ(t.milliseconds, c.milliseconds) << c.microseconds;
    }
}

// The second argument of DurationInUnits is the number of microseconds in one unit. In the last
// row 2160000000 ms is above the int32_t maximum of 2147483647, so the expected value wraps to
// -2134967296, while the same duration in seconds still fits.
TEST(DurationRule, Table) {
    struct Case {
        int64_t microseconds;
        int32_t seconds;
        int32_t milliseconds;
    };
    const Case cases[] = {
        {200000, 0, 200},
        {500000, 0, 500},
        {3000000, 3, 3000},
        {AV_NOPTS_VALUE, kDurationUnknown, kDurationUnknown},
        // The low 32 bits of the milliseconds of 25 days.
        {2160000000000LL, 2160000, static_cast<int32_t>(2160000000LL - 4294967296LL)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DurationInUnits(c.microseconds, 1000000), c.seconds) << c.microseconds;
        EXPECT_EQ(DurationInUnits(c.microseconds, 1000), c.milliseconds) << c.microseconds;
    }
}

// Either rate alone can mark a still picture, and the limit is strict: 1/101 is slow enough, 1/100
// is not. The attached-picture flag decides by itself. Without it, an unknown average of 0/0 does
// not count as a slow rate, as the last row shows.
TEST(StillPictureRule, Table) {
    struct Case {
        AVRational average;
        AVRational base;
        int disposition;
        bool still;
    };
    const Case cases[] = {
        {{1, 120}, {25, 1}, 0, true},
        {{25, 1}, {1, 101}, 0, true},
        {{25, 1}, {25, 1}, 0, false},
        {{1, 100}, {1, 100}, 0, false},
        {{0, 0}, {90000, 1}, AV_DISPOSITION_ATTACHED_PIC, true},
        {{0, 0}, {90000, 1}, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsStillPictureStream(c.average, c.base, c.disposition), c.still)
            << c.average.num << "/" << c.average.den << " " << c.base.num << "/" << c.base.den;
    }
}

TEST(DecoderThreadRule, Table) {
    struct Case {
        int32_t width;
        int32_t height;
        double frameRate;
        int32_t threads;
    };
    // The counts from 1080p upwards fit one thread for each started 1920x1080 at 60 pictures a
    // second: 3840x2160 at 60 is four times that and gets 4, 2560x1440 at 60 is 1.78 times and
    // gets 2. 7680x4320 at 60 would need 16 and meets the cap. Sizes of zero or less still give 1,
    // so the result is a usable thread count.
    const Case cases[] = {
        {720, 480, 30.0, 1},   {1280, 720, 60.0, 1},
        {1920, 1080, 30.0, 1}, {1920, 1080, 30000.0 / 1001.0, 1},
        {1920, 1080, 60.0, 1}, {2560, 1440, 30.0, 1},
        {2560, 1440, 60.0, 2}, {3840, 2160, 30.0, 2},
        {3840, 2160, 60.0, 4}, {7680, 4320, 60.0, 8},     // at most kMaxDecoderThreads
        {1920, 1080, 0.0, 1},                             // an unknown rate counts as 30
        {3840, 2160, 0.0, 2},  {3840, 2160, 90000.0, 2},  // a clock rate, not a frame rate
        {0, 0, 30.0, 1},       {-5, 1080, 30.0, 1},
        {2560, 1440, 10.0, 1}, {3840, 2160, 10.0, 2},  // above 1440p: 2 at any rate
        {4096, 2160, 5.0, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoDecoderThreads(c.width, c.height, c.frameRate), c.threads)
            << c.width << "x" << c.height << " at " << c.frameRate;
    }
}

TEST(PathConversion, GivesTheFileNameBytesWithTheirTerminatingZero) {
    struct Case {
        std::wstring path;
        bool fits;
        std::string bytes;
    };
    // These two lengths bracket the limit: 1023 bytes and the terminating zero fit, 1024 bytes do
    // not. The limit counts converted bytes, not wide characters, which the strings below test
    // with longer encodings.
    const std::wstring a1023(1023, L'a');
    const std::wstring a1024(1024, L'a');
    // 1021 ASCII bytes and a two-byte character: 1023 bytes; a three-byte one
    // makes 1024.
    const std::wstring twoByteAtEnd = std::wstring(1021, L'a') + L"\u00e9";
    const std::wstring threeByteAtEnd = std::wstring(1021, L'a') + L"\u4e2d";
    // A carried byte is one byte of the name, not the three of U+DCE9's UTF-8.
    const std::wstring carriedByteAtEnd = std::wstring(1022, L'a') + L"\xDCE9";
    const std::wstring carriedByteTooMany = std::wstring(1023, L'a') + L"\xDCE9";
    // The path with a zero inside is built with an explicit length, since a plain literal would
    // stop at that zero. The conversion succeeds and the name ends there. A lone surrogate outside
    // the carried-byte range becomes U+FFFD, the bytes ef bf bd, and is no failure. An empty path
    // is one.
    const Case cases[] = {
        {L"", false, ""},
        {L"/media/clip.mp4", true, "/media/clip.mp4"},
        {L"/\u5f71\u7247/\u00e9t\u00e9.mkv", true,
         "/\xe5\xbd\xb1\xe7\x89\x87/\xc3\xa9t\xc3\xa9.mkv"},
        {L"/a\U0001F600.mp4", true, "/a\xf0\x9f\x98\x80.mp4"},
        // A Latin-1 name: its bytes travel as U+DC80..U+DCFF.
        {L"/old/caf\xDCE9.mp4", true, "/old/caf\xe9.mp4"},
        {std::wstring(L"/a\0b", 4), true, "/a"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), true, "\xef\xbf\xbd"},
        {a1023, true, std::string(1023, 'a')},
        {a1024, false, ""},
        {twoByteAtEnd, true, std::string(1021, 'a') + "\xc3\xa9"},
        {threeByteAtEnd, false, ""},
        {carriedByteAtEnd, true, std::string(1022, 'a') + "\xe9"},
        {carriedByteTooMany, false, ""},
    };
    for (const Case& c : cases) {
        char out[kPathBufferBytes];
        EXPECT_EQ(WidePathToFileName(c.path, out), c.fits) << c.path.size();
        // The buffer starts uninitialised and is read only after a conversion that should succeed.
        // Building a std::string from it stops at the first zero, so the comparison also depends
        // on the terminator being in the right place.
        if (c.fits) {
            EXPECT_EQ(std::string(out), c.bytes);
        }
    }
}

TEST(SeekPlanRule, ByTimeAndByBytes) {
    struct Case {
        const char* what;
        SeekInput input;
        // The rows fill in target, relative and flags, and the loop compares just these. The time
        // target and the mode have their own test below.
        SeekPlan plan;
    };
    auto byTime = [](int64_t target, int64_t current, int64_t unit, int64_t start) {
        SeekInput in;
        in.target = target;
        in.current = current;
        in.microsecondsPerUnit = unit;
        in.startTimeMicroseconds = start;
        return in;
    };
    auto byBytes = [](int64_t target, int64_t current, int64_t unit, int64_t bitRate,
                      int64_t position, int64_t fileSize) {
        SeekInput in;
        in.target = target;
        in.current = current;
        in.microsecondsPerUnit = unit;
        in.byBytes = true;
        in.startTimeMicroseconds = 13400000;  // not used by byte seeks
        in.bitRate = bitRate;
        in.referencePosition = position;
        in.fileSize = fileSize;
        return in;
    };
    // A byte seek moves from the reference position by the time distance: 10 s at 4000000 bits a
    // second is 5000000 bytes, so 10000000 becomes 15000000. Without a bit rate 180000 bytes a
    // second are assumed. Limits apply to the target and relative is shortened to match: 30 s back
    // would be -15000000 but stops at -10000000. A file size of 0 sets no upper limit.
    const Case cases[] = {
        {"seconds", byTime(90, 30, 1000000, 0), {90000000, 0, 0}},
        {"milliseconds", byTime(500, 300, 1000, 0), {500000, 0, 0}},
        {"start time added", byTime(20, 5, 1000000, 10000000), {30000000, 0, 0}},
        {"negative start ignored", byTime(2, 0, 1000000, -500000), {2000000, 0, 0}},
        {"no start time", byTime(2, 0, 1000000, AV_NOPTS_VALUE), {2000000, 0, 0}},
        {"forward bytes",
         byBytes(40, 30, 1000000, 4000000, 10000000, 0),
         {15000000, 5000000, AVSEEK_FLAG_BYTE}},
        {"no bit rate",
         byBytes(40, 30, 1000000, 0, 10000000, 0),
         {11800000, 1800000, AVSEEK_FLAG_BYTE}},
        {"backward bytes",
         byBytes(20, 30, 1000000, 4000000, 10000000, 0),
         {5000000, -5000000, AVSEEK_FLAG_BYTE}},
        {"bytes in ms",
         byBytes(40000, 30000, 1000, 4000000, 10000000, 0),
         {15000000, 5000000, AVSEEK_FLAG_BYTE}},
        {"kept at the start",
         byBytes(0, 30, 1000000, 4000000, 10000000, 0),
         {0, -10000000, AVSEEK_FLAG_BYTE}},
        {"kept at the end",
         byBytes(100, 30, 1000000, 4000000, 10000000, 12000000),
         {12000000, 2000000, AVSEEK_FLAG_BYTE}},
        {"no distance",
         byBytes(30, 30, 1000000, 4000000, 10000000, 0),
         {10000000, 0, AVSEEK_FLAG_BYTE}},
        {"saturates", byTime(kMax / 2, kMin / 2, 1000000, 0), {kMax, 0, 0}},
    };
    for (const Case& c : cases) {
        SeekPlan plan = PlanSeek(c.input);
        EXPECT_EQ(plan.target, c.plan.target) << c.what;
        EXPECT_EQ(plan.relative, c.plan.relative) << c.what;
        EXPECT_EQ(plan.flags, c.plan.flags) << c.what;
    }
}

// Every plan also carries the target as a time of the file's clock (the
// container's start added), for seeks by bytes too, and the seek mode.
TEST(SeekPlanRule, CarriesTheTargetAsATimeAndTheMode) {
    SeekInput in;
    in.target = 2500;
    in.current = 900;
    in.microsecondsPerUnit = 1000;
    in.startTimeMicroseconds = 9978667;
    in.mode = SeekModeKeyframe;
    SeekPlan plan = PlanSeek(in);
    EXPECT_EQ(plan.timeTarget, 12478667);
    EXPECT_EQ(plan.target, 12478667);
    EXPECT_EQ(plan.mode, SeekModeKeyframe);
    // The same input goes on with its target, current time and start time, so timeTarget must stay
    // 2500 ms plus the start, 12478667. Only the byte target is now counted from the reference
    // position.
    in.byBytes = true;
    in.bitRate = 800000;
    in.referencePosition = 50000;
    in.mode = SeekModeExact;
    plan = PlanSeek(in);
    EXPECT_EQ(plan.timeTarget, 12478667);
    EXPECT_EQ(plan.target, 50000 + 160000);  // 1.6 s at 100,000 bytes a second
    EXPECT_EQ(plan.flags, AVSEEK_FLAG_BYTE);
    EXPECT_EQ(plan.mode, SeekModeExact);
}

// The correction of a byte seek from where it landed: back past the target by
// a margin that doubles with each step, forward when it landed far too early,
// nothing when the landing can stay.
TEST(ByteCorrectionRule, MovesTowardsAKeyFrameBeforeTheTarget) {
    struct Case {
        const char* what;
        double target;
        ByteLanding landing;
        int64_t bitRate;
        int64_t fileSize;
        int step;
        int64_t next;
    };
    // The step back is the distance plus a margin of 1, 2 or 4 seconds for steps 0, 1 and 2.
    // Landing at 21.5 for 20.0 on step 1 gives 3000000 - 3.5 * 100000 = 2650000. Forward, 60 s
    // less the margin is 59 s, hence 8900000. The result -1 means no further seek, and must stay
    // distinct from 0, which is a real target at the file's start.
    const Case cases[] = {
        // 100,000 bytes a second.
        {"late: back by the distance and a second", 20.0, {21.5, 3000000}, 800000, 0, 0, 2750000},
        {"late again: the margin doubles", 20.0, {21.5, 3000000}, 800000, 0, 1, 2650000},
        {"third step", 20.0, {20.5, 3000000}, 800000, 0, 2, 2550000},
        {"within the tolerance", 20.0, {20.0004, 3000000}, 800000, 0, 0, -1},
        {"before the target: decoded forward", 20.0, {12.0, 3000000}, 800000, 0, 0, -1},
        {"far before: forward less the margin", 100.0, {40.0, 3000000}, 800000, 0, 0, 8900000},
        {"kept at the start", 20.0, {40.0, 1000000}, 800000, 0, 0, 0},
        {"kept at the end", 100.0, {40.0, 3000000}, 800000, 5000000, 0, 5000000},
        {"no bit rate: 180,000 bytes a second", 20.0, {21.0, 3000000}, 0, 0, 0, 2640000},
        {"at the start already", 20.0, {40.0, 0}, 800000, 0, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CorrectedByteTarget(c.target, c.landing, 0.0005, c.bitRate, c.fileSize, c.step),
                  c.next)
            << c.what;
    }
}

TEST(StillVideoRule, OnePictureForALongerFile) {
    struct Case {
        const char* what;
        int64_t frames;
        double streamSeconds, frameSeconds, fileSeconds;
        bool still;
    };
    // A known frame count settles the matter: 250 frames outweigh a track length of 0.063 s. With
    // a count of 0 the track may last up to two frame lengths, here 0.08 s, and the file must be
    // clearly longer than the picture. An unknown track length or frame length gives false.
    const Case cases[] = {
        {"one frame counted", 1, -1.0, 0.04, 600.0, true},
        {"many frames counted", 250, 0.063, 0.04, 600.0, false},
        {"a track of one picture's length", 0, 0.063, 0.04, 600.0, true},
        {"a track of two pictures", 0, 0.08, 0.04, 600.0, true},
        {"a track of three pictures", 0, 0.12, 0.04, 600.0, false},
        {"a short file of one picture", 0, 0.04, 0.04, 0.5, false},
        {"nothing known", 0, -1.0, 0.04, 600.0, false},
        {"no frame rate", 0, 0.04, 0.0, 600.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSingleFrameVideo(c.frames, c.streamSeconds, c.frameSeconds, c.fileSeconds),
                  c.still)
            << c.what;
    }
}

TEST(StillVideoRule, DurationTags) {
    EXPECT_DOUBLE_EQ(ParseDurationTag("00:00:00.063000000"), 0.063);
    EXPECT_DOUBLE_EQ(ParseDurationTag("01:02:03.5"), 3723.5);
    EXPECT_DOUBLE_EQ(ParseDurationTag("00:10:00"), 600.0);
    EXPECT_EQ(ParseDurationTag("10 minutes"), -1.0);
    EXPECT_EQ(ParseDurationTag("00:61:00"), -1.0);
    EXPECT_EQ(ParseDurationTag("00:00:00.5 extra"), -1.0);
    EXPECT_EQ(ParseDurationTag(""), -1.0);
    EXPECT_EQ(ParseDurationTag(nullptr), -1.0);
}

}  // namespace
}  // namespace vemora
