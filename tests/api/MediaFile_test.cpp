// The instance's own rules, through the public API where the host sees them:
// the accepted stream ranges, the transport calls on an
// instance without input, and Command's dispatch.
#include <gtest/gtest.h>

#include <string>

#include "api/CFFmpegMediaFile.h"
#include "support/Paths.h"
#include "support/RecordingSink.h"
#include "vemora/vemora.h"

namespace vemora {
namespace {

using test::RecordingSink;

// One row of the table. reason and audioOnly come last with defaults, so that an accepted row can
// end after accepted and only cover rows or audio-only rows need to spell out the rest.
struct RangeCase {
    const char* name;
    StreamInfo info;
    bool videoOnly;
    bool accepted;
    const wchar_t* reason = L"";
    bool audioOnly = false;
};

// Builds the part of StreamInfo the rows vary. The sample rate follows from the channels: 2
// channels give 44100, 0 channels give 0, as for a file without sound.
StreamInfo Stream(int32_t w, int32_t h, int32_t rate, int32_t channels) {
    StreamInfo info;
    info.width = w;
    info.height = h;
    info.frameRate = rate;
    info.sampleRate = channels > 0 ? 44100 : 0;
    info.channels = channels;
    return info;
}

// Rows sit on both sides of each limit: 250 fps passes and 251 fails, 6 channels pass and 8 fail.
// A rate of 0 means unknown and passes, although 3 is refused. "video only" and "audio without
// channels" hold the same stream values; the videoOnly flag alone decides between them.
TEST(StreamRanges, AcceptedRangesOfOpenAndGetMediaInfo) {
    const RangeCase cases[] = {
        {"3840x2160", Stream(3840, 2160, 25, 2), false, true},
        {"4096x2160", Stream(4096, 2160, 25, 2), false, true},
        {"4096x2304", Stream(4096, 2304, 25, 2), false, false,
         L"picture size 4096x2304 outside 1-4096 x 1-2160"},
        {"4097 wide", Stream(4097, 480, 25, 2), false, false,
         L"picture size 4097x480 outside 1-4096 x 1-2160"},
        {"no picture", Stream(0, 0, 0, 2), false, false, L"no video or picture stream"},
        {"no picture, audio only", Stream(0, 0, 0, 2), false, false, L"no video or picture stream",
         true},
        {"3 fps", Stream(320, 240, 3, 2), false, false, L"frame rate 3 outside 5-250"},
        {"unknown rate", Stream(320, 240, 0, 2), false, true},
        {"5 fps", Stream(320, 240, 5, 2), false, true},
        {"250 fps", Stream(320, 240, 250, 2), false, true},
        {"251 fps", Stream(320, 240, 251, 2), false, false, L"frame rate 251 outside 5-250"},
        {"6 channels", Stream(320, 240, 25, 6), false, true},
        {"8 channels", Stream(320, 240, 25, 8), false, false, L"8 audio channels (at most 6)"},
        {"video only", Stream(320, 240, 25, 0), true, true},
        {"audio without channels", Stream(320, 240, 25, 0), false, false,
         L"an audio stream without channels"},
        // A cover is judged by nothing but being there.
        {"3000x3000 cover", Stream(3000, 3000, 0, 2), false, true, L"", true},
        {"5000x500 cover at 1 fps", Stream(5000, 500, 1, 2), false, true, L"", true},
        {"cover, 8 channels", Stream(500, 500, 0, 8), false, false, L"8 audio channels (at most 6)",
         true},
    };
    for (const RangeCase& c : cases) {
        EXPECT_EQ(CFFmpegMediaFile::StreamInRange(c.info, c.videoOnly, c.audioOnly), c.accepted)
            << c.name;
        // The same arguments go to both functions, so their answers have to agree: an accepted row
        // expects an empty reason, a refused one the exact text.
        EXPECT_EQ(CFFmpegMediaFile::RefusalReason(c.info, c.videoOnly, c.audioOnly), c.reason)
            << c.name;
    }
}

// An instance whose file does not exist: nothing is ever opened.
class ClosedInstance : public ::testing::Test {
protected:
    void SetUp() override { file = CreateInstance(L"missing-clip.mp4", &sink); }
    // Runs before the members are destroyed, so the sink outlives the instance that reports to it.
    void TearDown() override { DestroyInstance(file); }

    // Compares whole texts and searches everything logged so far, so a match may stem from an
    // earlier call in the same test.
    bool Logged(const std::wstring& text) {
        for (const std::wstring& t : sink.LogTexts()) {
            if (t == text) {
                return true;
            }
        }
        return false;
    }

    RecordingSink sink;
    IMediaFile* file = nullptr;
};

// Uses a sink of its own, and looks at it only after DestroyInstance, so that an event sent by
// Open, GetMediaInfo or the destruction itself would show up.
TEST_F(ClosedInstance, RefusedExtensionReturnsZeroWithoutEvent) {
    RecordingSink quiet;
    IMediaFile* refused = CreateInstance(test::Widen(test::MediaPath("notes.txt")).c_str(), &quiet);
    EXPECT_EQ(refused->Open(), 0);
    EXPECT_EQ(refused->IsOpen(), 0);
    MediaInfo info{};
    EXPECT_EQ(refused->GetMediaInfo(0, nullptr, &info), 0);
    DestroyInstance(refused);
    EXPECT_TRUE(quiet.Events().empty());
}

TEST_F(ClosedInstance, PositionQueriesNeedBothPointers) {
    // 7 is a marker: a refused call must leave even the valid pointer's target unwritten, so both
    // still hold 7 after the two calls with a null pointer.
    int64_t position = 7, duration = 7;
    EXPECT_EQ(file->GetPos(nullptr, &duration), 0);
    EXPECT_EQ(file->GetPosEx(&position, nullptr), 0);
    EXPECT_EQ(position, 7);
    EXPECT_EQ(duration, 7);
    // Without an input the duration is -2.
    ASSERT_EQ(file->GetPos(&position, &duration), 1);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(duration, -2);
    ASSERT_EQ(file->GetPosEx(&position, &duration), 1);
    EXPECT_EQ(duration, -2);
}

// Without an input there is no sound to hand over, so GetAudioData returns 0 whether paused or
// resumed. The marker 1234 shows that the size is left alone, and a null size pointer gives 0 as
// well.
TEST_F(ClosedInstance, PauseAndResume) {
    file->Pause();
    EXPECT_EQ(file->IsPaused(), 1);
    EXPECT_TRUE(Logged(L"FFMediaFile Pause"));
    uint8_t pcm[3840];
    uint32_t size = 1234, rate = 0, channels = 0;
    EXPECT_EQ(file->GetAudioData(pcm, &size, &rate, &channels, 0, 0), 0u);
    EXPECT_EQ(size, 1234u);  // untouched when nothing is handed over
    EXPECT_EQ(file->Resume(), 1);
    EXPECT_EQ(file->IsPaused(), 0);
    EXPECT_EQ(file->GetAudioData(pcm, &size, &rate, &channels, 0, 0), 0u);
    EXPECT_EQ(file->GetAudioData(pcm, nullptr, &rate, &channels, 0, 0), 0u);
}

// A seek without input still returns 1, and its target becomes the position reported next: 0, then
// 42, then 5000.
TEST_F(ClosedInstance, SeeksLogTheirTarget) {
    EXPECT_EQ(file->SetPos(0), 1);
    EXPECT_TRUE(Logged(L"FFmpegMediaFile::SetPos:, llNewPos=0"));
    // Starts at -1 so that the 0 read back proves that GetPos wrote it.
    int64_t position = -1, duration = 0;
    file->GetPos(&position, &duration);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(file->SetPos(42), 1);
    file->GetPos(&position, &duration);
    EXPECT_EQ(position, 42);
    EXPECT_EQ(file->SetPosEx(5000), 1);
    EXPECT_TRUE(Logged(L"FFmpegMediaFile::SetPosEx:, llNewPos=5000"));
    file->GetPosEx(&position, &duration);
    EXPECT_EQ(position, 5000);
}

// Goes through the command numbers one by one. Known ones return 1 even without an input, unknown
// ones return 0. Results are read from the log or through command 101, as Command itself returns
// only the status.
TEST_F(ClosedInstance, CommandDispatch) {
    // 100: FlushAudio.
    EXPECT_EQ(file->Command(100, 0, 0, 0, 0), 1);
    // 101: GetPosEx into the addresses a and c.
    file->SetPosEx(1234);
    int64_t position = 0, duration = 0;
    EXPECT_EQ(file->Command(101, reinterpret_cast<uintptr_t>(&position), 0,
                            reinterpret_cast<uintptr_t>(&duration), 0),
              1);
    EXPECT_EQ(position, 1234);
    EXPECT_EQ(duration, -2);
    EXPECT_EQ(file->Command(101, 0, 0, 0, 0), 1);  // null addresses: nothing written
    // 102: SetPosEx from the low 32 bits of a (low word) and of b (high word).
    const uintptr_t junk = sizeof(uintptr_t) > 4 ? (uintptr_t{0xABCD} << 32) : 0;
    // Where uintptr_t has 64 bits, junk sets bits above the low 32 in both words. The target must
    // still be 5000, so those bits may not leak into it.
    EXPECT_EQ(file->Command(102, junk | 5000, junk, 0, 0), 1);
    EXPECT_TRUE(Logged(L"FFmpegMediaFile::SetPosEx:, llNewPos=5000"));
    // Low word 1 and high word 2 give 2 * 4294967296 + 1 = 8589934593.
    EXPECT_EQ(file->Command(102, 1, 2, 0, 0), 1);
    EXPECT_TRUE(Logged(L"FFmpegMediaFile::SetPosEx:, llNewPos=8589934593"));
    // 103: the seek mode, 0 exact or 1 key frame; another mode is unknown.
    EXPECT_EQ(file->Command(103, 1, 0, 0, 0), 1);
    EXPECT_EQ(file->Command(103, 0, 0, 0, 0), 1);
    EXPECT_EQ(file->Command(103, 2, 0, 0, 0), 0);
    // All bits set must be refused like 2; a dispatch that tested the lowest bit alone would take
    // it for mode 1.
    EXPECT_EQ(file->Command(103, ~uintptr_t{0}, 0, 0, 0), 0);
    // Anything else.
    EXPECT_EQ(file->Command(7, 0, 0, 0, 0), 0);
    EXPECT_EQ(file->Command(999, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace vemora
