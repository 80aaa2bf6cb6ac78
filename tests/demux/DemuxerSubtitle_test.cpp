// Embedded subtitles: finding the dialogue text in an event line, the items
// the loop hands over for the text tracks of a clip, and when it hands over
// none (embedded subtitles off, no video, a seek pending).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FifoFeeder.h"
#include "TestSession.h"
#include "demux/DialogueText.h"
#include "present/SubtitleRender.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::EventKind;
using test::RecordingListener;
using test::Session;
using test::SubtitleRecord;

bool Ended(const RecordingListener& l) {
    return l.CountLocked(EventKind::EndOfInput) > 0;
}

// Checks `done` every few milliseconds until it holds or the timeout passes.
template <typename Predicate>
bool PollUntil(Predicate done, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// --- ExtractDialogueText ---

struct DialogueCase {
    const char* name;
    const char* line;
    const char* text;
};

void PrintTo(const DialogueCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogueText : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(DialogueText, IsTheTextFieldAlone) {
    const DialogueCase& c = GetParam();
    EXPECT_EQ(ExtractDialogueText(c.line), c.text);
}

const DialogueCase kDialogueCases[] = {
    {"ScriptLine", "Dialogue: 0,0:00:00.20,0:00:00.90,Default,,0000,0000,0000,,Hello", "Hello"},
    {"ScriptLineWithName", "Dialogue: 0,0:00:00.20,0:00:00.90,Default,Bob,0000,0000,0000,,Hello",
     "Hello"},
    {"MatroskaOrder", "1,0,Default,,0000,0000,0000,,Hello", "Hello"},
    {"ScriptLineSingleDigitMargins", "Dialogue: 0,0:00:00.20,0:00:00.90,Default,,0,0,0,,Hello",
     "Hello"},
    // What FFmpeg 5.1's decoders give every text rect.
    {"DecoderForm", "0,0,Default,,0,0,0,,First line", "First line"},
    {"DecoderFormWithNameAndEffect", "12,3,Sign,Bob,10,200,3000,Banner;5,Hi", "Hi"},
    {"TextHoldingCommas", "4,0,Default,,0,0,0,,Well, well, well", "Well, well, well"},
    {"ScriptLineTextHoldingCommas",
     "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,One, two,,three", "One, two,,three"},
    // Overrides and line breaks are the renderer's business.
    {"OverridesKept", "1,0,Default,,0000,0000,0000,,{\\i1}Two\\Nlines{\\i0}",
     "{\\i1}Two\\Nlines{\\i0}"},
    {"PrefixOnlyAtTheStart", "0,0,Default,,0,0,0,,Dialogue: said", "Dialogue: said"},
    {"EmptyText", "0,0,Default,,0,0,0,,", ""},
    {"TooFewFields", "0,0,Default,,0,0,0", ""},
    {"ScriptLineTooFewFields", "Dialogue: 0,0:00:00.20,0:00:00.90,Default,,0,0,0,Hello", ""},
    {"NoComma", "Hello", ""},
    {"EmptyLine", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Lines, DialogueText, ::testing::ValuesIn(kDialogueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- AssAlignmentOf ---

struct AlignmentCase {
    const char* name;
    const char* text;
    int alignment;
};

void PrintTo(const AlignmentCase& c, std::ostream* os) {
    *os << c.name;
}

class EventAlignment : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(EventAlignment, IsTheFirstAlignmentOverride) {
    const AlignmentCase& c = GetParam();
    EXPECT_EQ(AssAlignmentOf(c.text), c.alignment);
}

const AlignmentCase kAlignmentCases[] = {
    {"None", "Hello", 0},
    {"Top", "{\\an8}Hello", 8},
    {"TopLeft", "{\\an7}Hello", 7},
    {"Middle", "{\\an5}Hello", 5},
    {"Bottom", "{\\an2}Hello", 2},
    {"AmongOtherTags", "{\\i1\\fs20\\an9\\b1}Hello", 9},
    {"InALaterBlock", "{\\i1}Hello {\\an4}there", 4},
    {"FirstWins", "{\\an8}Hello{\\an2}", 8},
    {"LegacyBottom", "{\\a2}Hello", 2},
    {"LegacyTop", "{\\a6}Hello", 8},
    {"LegacyMiddle", "{\\a10}Hello", 5},
    {"LegacyMiddleRight", "{\\a11}Hello", 6},
    {"LegacyOutOfRange", "{\\a4}Hello", 0},
    {"AlphaIsNoAlignment", "{\\alpha&H80&}Hello", 0},
    {"AlphaValueIsNoAlignment", "{\\a&H80&}Hello", 0},
    {"AnWithoutDigit", "{\\an}Hello", 0},
    {"AnZero", "{\\an0}Hello", 0},
    {"OutsideABlockIsText", "\\an8 Hello", 0},
    {"UnclosedBlock", "Hello {\\an7", 7},
    {"EmptyText", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, EventAlignment, ::testing::ValuesIn(kAlignmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the subtitle path ---

constexpr int32_t kClipWidth = 320;
constexpr int32_t kClipHeight = 240;
const int32_t kFontHeight = SubtitleFontHeightFor(kClipHeight);

struct ExpectedEvent {
    double start;  // seconds, as written in the clip's subtitle file
    uint32_t durationMs;
    int lines;
};

struct TrackCase {
    const char* clip;
    ExpectedEvent events[2];
};

void PrintTo(const TrackCase& c, std::ostream* os) {
    *os << c.clip;
}

// Plays a clip with the owner's font height to its end and returns the items.
std::vector<SubtitleRecord> PlaySubtitles(Session& s, const std::string& clip, bool disable) {
    EXPECT_TRUE(s.Open(clip));
    s.demuxer.SetFontHeight(kFontHeight);
    if (disable) {
        s.demuxer.DisableEmbeddedSubtitles();
    }
    s.listener.StartConsumer();
    EXPECT_TRUE(s.Start());
    EXPECT_TRUE(s.listener.WaitFor(Ended));
    s.demuxer.Stop();
    return s.listener.Subtitles();
}

class TextTracks : public ::testing::TestWithParam<TrackCase> {};

// Each event of the track comes as one item at its time, lasting its
// duration, with one rect drawn white on transparent with a black outline:
// as wide as the text (within the picture) and one font height per line,
// plus the outline above and below.
TEST_P(TextTracks, DeliverDrawnItems) {
    const TrackCase& c = GetParam();
    Session s;
    std::vector<SubtitleRecord> items = PlaySubtitles(s, c.clip, false);
    ASSERT_EQ(items.size(), 2u);
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const SubtitleRecord& item = items[i];
        const ExpectedEvent& e = c.events[i];
        // The muxer may shift every timestamp by a few tens of milliseconds.
        EXPECT_NEAR(item.pts, e.start, 0.05);
        EXPECT_EQ(item.startMs, 0u);
        EXPECT_EQ(item.endMs, e.durationMs);
        ASSERT_EQ(item.rects.size(), 1u);
        const test::SubtitleRectRecord& rect = item.rects[0];
        EXPECT_TRUE(rect.drawn);
        EXPECT_GE(rect.colors, 3);
        EXPECT_GT(rect.whitePixels, 0u);
        EXPECT_GT(rect.width, 0);
        EXPECT_LE(rect.width, kClipWidth);
        EXPECT_EQ(rect.height, e.lines * kFontHeight + 2 * SubtitleOutlineWidth(kFontHeight));
    }
    // The pictures are all there as well.
    EXPECT_EQ(s.listener.PictureCount(), 50u);
}

const TrackCase kTrackCases[] = {
    // "Hello", then "{\i1}Two\Nlines{\i0}": two lines without the overrides.
    {"ass.mkv", {{0.2, 700, 1}, {1.0, 800, 2}}},
    {"srt.mkv", {{0.2, 700, 1}, {1.0, 800, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Clips, TextTracks, ::testing::ValuesIn(kTrackCases), [](const auto& info) {
    std::string name = info.param.clip;
    return name.substr(0, name.find('.'));
});

// Each event's alignment override places its item: top, middle, the legacy
// form's top, and the bottom for an event that names none.
TEST(TextTrackPlacement, FollowsTheEventsAlignment) {
    Session s;
    std::vector<SubtitleRecord> items = PlaySubtitles(s, "ass_placed.mkv", false);
    ASSERT_EQ(items.size(), 4u);
    const OverlayPlacement expected[] = {OverlayPlacement::Top, OverlayPlacement::Middle,
                                         OverlayPlacement::Top, OverlayPlacement::Bottom};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].placement, expected[i]) << i;
        ASSERT_EQ(items[i].rects.size(), 1u) << i;
        EXPECT_GT(items[i].rects[0].whitePixels, 0u) << i;
    }
}

// --- bitmap tracks ---

// One item as a bitmap track gives it: its time, its end and the rect it
// carries on the picture (none: the display set that clears the screen).
struct BitmapItem {
    double pts;
    uint32_t endMs;
    bool hasRect;
    int x, y, w, h;
};

struct BitmapCase {
    const char* clip;
    uint8_t yellowAlpha;  // DVD tracks keep 4 bits of alpha: 8 * 17
    std::vector<BitmapItem> items;
};

void PrintTo(const BitmapCase& c, std::ostream* os) {
    *os << c.clip;
}

class BitmapTracks : public ::testing::TestWithParam<BitmapCase> {};

// The boxes the PGS writer draws (tests/media/make-pgs.cpp): a 2-pixel black
// frame round white, with a half-transparent yellow middle, at the track's
// positions scaled to the picture and moved down by the letterbox, timed by
// the track, and the palette in the overlay's YUVA form.
TEST_P(BitmapTracks, DeliverPlacedPictures) {
    const BitmapCase& c = GetParam();
    Session s;
    std::vector<SubtitleRecord> items = PlaySubtitles(s, c.clip, false);
    ASSERT_EQ(items.size(), c.items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const SubtitleRecord& item = items[i];
        const BitmapItem& e = c.items[i];
        EXPECT_NEAR(item.pts, e.pts, 1e-6);
        EXPECT_EQ(item.startMs, 0u);
        EXPECT_EQ(item.endMs, e.endMs);
        EXPECT_EQ(item.placement, OverlayPlacement::AsPlaced);
        if (!e.hasRect) {
            EXPECT_TRUE(item.rects.empty());
            continue;
        }
        ASSERT_EQ(item.rects.size(), 1u);
        const test::SubtitleRectRecord& rect = item.rects[0];
        EXPECT_TRUE(rect.drawn);
        EXPECT_EQ(rect.x, e.x);
        EXPECT_EQ(rect.y, e.y);
        EXPECT_EQ(rect.width, e.w);
        EXPECT_EQ(rect.height, e.h);
        EXPECT_EQ(rect.visiblePixels, static_cast<size_t>(e.w) * e.h);
        ASSERT_GE(rect.palette.size(), 4u);
        EXPECT_EQ(rect.palette[0] >> 24, 0u);
        EXPECT_EQ(rect.palette[1], 0xFFEB8080u);  // white: Y 235
        EXPECT_EQ(rect.palette[2], 0xFF108080u);  // black: Y 16
        // Yellow as the track gave it: Y 210, Cb 16, Cr 146.
        EXPECT_EQ(rect.palette[3], (uint32_t{c.yellowAlpha} << 24) | 0xD21092u);
        EXPECT_GT(rect.whitePixels, 0u);
    }
}

constexpr uint32_t kUntilCleared = 0xFFFFFFFFu;
constexpr uint32_t kDvbPageTimeOut = 30000;

// The 640x480 canvas on the 320x240 picture halves every position and size.
const BitmapCase kBitmapCases[] = {
    {"pgs.mkv",
     0x80,
     {{0.42, kUntilCleared, true, 110, 195, 100, 30},
      {1.02, kUntilCleared, false, 0, 0, 0, 0},
      {1.42, kUntilCleared, true, 40, 10, 80, 20},
      {1.82, kUntilCleared, false, 0, 0, 0, 0}}},
    // DVD pictures carry their own end, in steps of 1024 / 90000 s.
    {"dvdsub.mkv", 0x88, {{0.42, 591, true, 110, 195, 100, 30}, {1.42, 398, true, 40, 10, 80, 20}}},
    {"dvbsub.mkv",
     0x80,
     {{0.42, kDvbPageTimeOut, true, 110, 195, 100, 30},
      {1.02, kDvbPageTimeOut, false, 0, 0, 0, 0},
      {1.42, kDvbPageTimeOut, true, 40, 10, 80, 20},
      {1.82, kDvbPageTimeOut, false, 0, 0, 0, 0}}},
    // The canvas is the picture; 30 letterbox rows lie above it.
    {"pgs_letterbox.mkv",
     0x80,
     {{0.42, kUntilCleared, true, 110, 127, 100, 15},
      {1.02, kUntilCleared, false, 0, 0, 0, 0},
      {1.42, kUntilCleared, true, 40, 35, 80, 10},
      {1.82, kUntilCleared, false, 0, 0, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Clips, BitmapTracks, ::testing::ValuesIn(kBitmapCases),
                         [](const auto& info) {
                             std::string name = info.param.clip;
                             return name.substr(0, name.find('.'));
                         });

// A file with a DVD track before an SRT track shows the text track.
TEST(SubtitleTrackChoice, TheTextTrackIsPreferredOverABitmapTrack) {
    Session s;
    std::vector<SubtitleRecord> items = PlaySubtitles(s, "dvdsub_and_srt.mkv", false);
    ASSERT_EQ(items.size(), 2u);
    for (const SubtitleRecord& item : items) {
        EXPECT_EQ(item.placement, OverlayPlacement::Bottom);
        ASSERT_EQ(item.rects.size(), 1u);
        EXPECT_GT(item.rects[0].whitePixels, 0u);
    }
    EXPECT_NEAR(items[0].pts, 0.2, 0.05);
    EXPECT_NEAR(items[1].pts, 1.0, 0.05);
}

// --- The subtitle track list ---

struct ListedTrack {
    int32_t streamIndex;
    const char* codec;
};

struct TrackListCase {
    const char* clip;
    std::vector<ListedTrack> tracks;
    int32_t initial;  // the track Init chose, -1 for none
};

void PrintTo(const TrackListCase& c, std::ostream* os) {
    *os << c.clip;
}

class SubtitleTrackList : public ::testing::TestWithParam<TrackListCase> {};

// Text and bitmap tracks are listed alike, in the order of their streams,
// and the track Init chose is the one of them it shows.
TEST_P(SubtitleTrackList, HoldsEveryShownTrackInStreamOrder) {
    const TrackListCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.Open(c.clip));
    const std::vector<TrackDescription>& tracks = s.demuxer.SubtitleTracks();
    ASSERT_EQ(tracks.size(), c.tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tracks[i].streamIndex, c.tracks[i].streamIndex);
        EXPECT_EQ(tracks[i].codec, c.tracks[i].codec);
    }
    EXPECT_EQ(s.demuxer.InitialSubtitleTrack(), c.initial);
    EXPECT_EQ(s.demuxer.ChosenSubtitleTrack(), c.initial);
    EXPECT_EQ(s.demuxer.IsSubtitleShown(), c.initial >= 0);
}

const TrackListCase kTrackListCases[] = {
    {"pgs.mkv", {{1, "hdmv_pgs_subtitle"}}, 0},
    {"dvdsub.mkv", {{1, "dvd_subtitle"}}, 0},
    {"dvbsub.mkv", {{1, "dvb_subtitle"}}, 0},
    // The bitmap track comes first in the list; the text track is shown.
    {"dvdsub_and_srt.mkv", {{1, "dvd_subtitle"}, {2, "subrip"}}, 1},
    {"two_subs.mkv", {{2, "subrip"}, {3, "subrip"}}, 0},
    {"h264_aac.mp4", {}, -1},
};

INSTANTIATE_TEST_SUITE_P(Clips, SubtitleTrackList, ::testing::ValuesIn(kTrackListCases),
                         [](const auto& info) {
                             std::string name = info.param.clip;
                             return name.substr(0, name.find('.'));
                         });

// The DVD track asked for before the loop starts replaces the text track that
// Init chose: its two pictures come, placed as the track places them.
TEST(SubtitleTrackChoice, ABitmapTrackAskedForShowsItsPictures) {
    Session s;
    ASSERT_TRUE(s.Open("dvdsub_and_srt.mkv"));
    // Off, then the DVD track: it counts as shown before the loop opens it.
    s.demuxer.DisableEmbeddedSubtitles();
    EXPECT_FALSE(s.demuxer.IsSubtitleShown());
    ASSERT_TRUE(s.demuxer.RequestSubtitleTrack(0));
    EXPECT_TRUE(s.demuxer.IsSubtitleShown());
    EXPECT_FALSE(s.demuxer.RequestSubtitleTrack(2));
    s.demuxer.SetFontHeight(kFontHeight);
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    s.demuxer.Stop();
    const std::vector<SubtitleRecord> items = s.listener.Subtitles();
    ASSERT_EQ(items.size(), 2u);
    const double starts[] = {0.42, 1.42};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].placement, OverlayPlacement::AsPlaced);
        EXPECT_NEAR(items[i].pts, starts[i], 0.05);
        ASSERT_EQ(items[i].rects.size(), 1u);
        EXPECT_TRUE(items[i].rects[0].drawn);
    }
    EXPECT_EQ(s.demuxer.ChosenSubtitleTrack(), 0);
    EXPECT_TRUE(s.demuxer.IsSubtitleOpen());
}

struct SilentCase {
    const char* name;
    const char* clip;
    bool disable;
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class NoItems : public ::testing::TestWithParam<SilentCase> {};

TEST_P(NoItems, AreHandedOver) {
    const SilentCase& c = GetParam();
    Session s;
    EXPECT_TRUE(PlaySubtitles(s, c.clip, c.disable).empty());
    EXPECT_EQ(s.listener.Count(EventKind::Subtitle), 0u);
}

const SilentCase kSilentCases[] = {
    // The owner found an external subtitle file.
    {"Disabled", "ass.mkv", true},
    {"BitmapTrackDisabled", "pgs.mkv", true},
    // No picture to draw on.
    {"WithoutVideo", "audio_srt.mkv", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, NoItems, ::testing::ValuesIn(kSilentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Byte positions of a clip's subtitle packets, as ffprobe reports them.
std::vector<size_t> SubtitlePacketPositions(const std::string& clip) {
    std::string command =
        "ffprobe -v error -select_streams s -show_entries packet=pos -of "
        "csv=p=0 '" +
        test::MediaPath(clip) + "'";
    std::vector<size_t> positions;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return positions;
    }
    unsigned long long pos = 0;
    while (fscanf(pipe, "%llu", &pos) == 1) {
        positions.push_back(static_cast<size_t>(pos));
    }
    pclose(pipe);
    return positions;
}

// An item decoded while a seek is pending is released, not handed over. The
// clip comes through a FIFO that stops just before the second subtitle
// packet, so that the loop waits in the read of that very packet when the
// seek is asked for; then the rest follows. (A FIFO cannot seek: the loop
// then fails the seek and ends.)
TEST(SubtitleHandOver, NoneWhileASeekIsPending) {
    std::vector<size_t> positions = SubtitlePacketPositions("ass.mkv");
    ASSERT_EQ(positions.size(), 2u);
    std::string fifo = test::ScratchDir("subtitle_seek") + "/ass.mkv";
    test::FifoFeeder feeder(fifo, test::ReadWholeFile(test::MediaPath("ass.mkv")));
    ASSERT_TRUE(feeder.IsOpen());
    feeder.Allow(positions[1]);

    Session s;
    ASSERT_TRUE(s.OpenPath(fifo));
    s.demuxer.SetFontHeight(kFontHeight);
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(
        PollUntil([&] { return s.listener.Count(EventKind::Subtitle) == 1 && feeder.Empty(); }));
    // Everything before the second subtitle packet has been read; give the
    // loop ample time to hand it over and settle in the read.
    std::this_thread::sleep_for(500ms);
    s.demuxer.RequestSeek(0, 1);
    feeder.Allow(feeder.Size());
    // The loop took the rest of the clip: it read the packet with the seek
    // pending (had it met the seek first, it would have ended before).
    ASSERT_TRUE(PollUntil([&feeder] { return feeder.Empty(); }));
    s.demuxer.Stop();
    EXPECT_EQ(s.listener.Subtitles().size(), 1u);
}

}  // namespace
}  // namespace vemora
