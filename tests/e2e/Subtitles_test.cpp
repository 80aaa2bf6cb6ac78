// Subtitles on the pictures end to end, through the public API with a host
// audio thread: a subtitle file written beside a link to a clip, or the
// clip's own text track. FFmpeg's own decode of the clip is the oracle: a
// picture without a subtitle equals it, and a picture with one differs from
// it only in opaque white text pixels and the black outline round them, on
// the lines the text takes above the bottom margin.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Paths.h"
#include "support/PlaybackSession.h"
#include "support/ReferenceDecoder.h"

namespace vemora::test {
namespace {

using std::chrono::seconds;

constexpr auto kTimeout = seconds(60);
constexpr int kBottomMargin = 40;     // rows below the lowest line of text
constexpr uint8_t kTextLuma = 235;    // opaque white
constexpr uint8_t kOutlineLuma = 16;  // opaque black
// Fewer changed samples than this is no line of text.
constexpr size_t kMinTextPixels = 40;
// Picture times and subtitle times are compared with this much slack.
constexpr double kSlackSeconds = 0.001;

// The text height the engine gives a picture of this (padded) height.
int FontHeight(int height) {
    return static_cast<int>(height / 240.0 * 18.0);
}

// The width of the outline round text of that height.
int OutlineWidth(int height) {
    return std::max(2, FontHeight(height) / 18);
}

// One subtitle as the test expects to see it.
struct Entry {
    int startMs, endMs;  // from the start of the media
    int lines;           // lines of text on screen
};

// The luma samples of a presented picture that differ from the decode.
struct TextPixels {
    size_t count = 0;
    size_t white = 0;    // of them, opaque white
    size_t outline = 0;  // of them, moved toward black: the outline
    int top = -1;        // first and last row holding one
    int bottom = -1;
};

TextPixels Compare(const uint8_t* shown, const uint8_t* decoded, int width, int height) {
    TextPixels out;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const size_t i = static_cast<size_t>(row) * width + col;
            if (shown[i] == decoded[i]) {
                continue;
            }
            ++out.count;
            if (shown[i] == kTextLuma) {
                ++out.white;
            } else if (shown[i] >= std::min(kOutlineLuma, decoded[i]) &&
                       shown[i] <= std::max(kOutlineLuma, decoded[i])) {
                ++out.outline;
            }
            out.top = out.top < 0 ? row : out.top;
            out.bottom = row;
        }
    }
    return out;
}

// The decoded frame a presented picture shows: the one whose upper half,
// which no plain subtitle reaches, is the same; failing that (a styled sign
// placed at the top), the one whose left eighth, beside centred text, is.
// -1 for none (the black picture before the first decoded one).
int MatchFrame(const RecordedEvent& picture, const std::vector<ReferenceFrame>& reference) {
    const int width = picture.frame.width;
    const size_t half = static_cast<size_t>(width) * (picture.frame.height / 2);
    auto sameSize = [&](const ReferenceFrame& f) {
        return f.width == width && f.height == picture.frame.height &&
               picture.picture.size() >= static_cast<size_t>(width) * f.height;
    };
    for (size_t i = 0; i < reference.size(); ++i) {
        const ReferenceFrame& f = reference[i];
        if (sameSize(f) && std::memcmp(picture.picture.data(), f.picture.data(), half) == 0) {
            return static_cast<int>(i);
        }
    }
    const size_t strip = static_cast<size_t>(width / 8);
    for (size_t i = 0; i < reference.size() && strip > 0; ++i) {
        const ReferenceFrame& f = reference[i];
        bool same = sameSize(f);
        for (int row = 0; same && row < f.height; ++row) {
            const size_t at = static_cast<size_t>(row) * width;
            same = std::memcmp(picture.picture.data() + at, f.picture.data() + at, strip) == 0;
        }
        if (same) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// How the entries are drawn: in the engine's plain look (white on a black
// outline, the engine's font, stacked 40 rows up), or styled by their script
// (ASS and SSA, drawn by libass as the script says).
enum class Look { Plain, Styled };

bool InWindow(const Entry& e, double origin, double t) {
    return t >= origin + e.startMs / 1000.0 - kSlackSeconds &&
           t < origin + e.endMs / 1000.0 - kSlackSeconds;
}

// The lines on screen at time t (seconds, stream time): those of every entry
// whose display window [start, end) holds it; origin is the stream time at
// which the entries' times count 0.
int LinesAt(const std::vector<Entry>& entries, double origin, double t) {
    int lines = 0;
    for (const Entry& e : entries) {
        lines += InWindow(e, origin, t) ? e.lines : 0;
    }
    return lines;
}

// Where each entry's lines sit, in lines up from the bottom one: the lowest
// that are free when it comes, above those of the entries (given in start
// order) then on screen, which keep theirs while they are shown.
std::vector<int> LineSlots(const std::vector<Entry>& entries) {
    std::vector<int> slots(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        for (bool moved = true; moved;) {
            moved = false;
            for (size_t j = 0; j < i; ++j) {
                const bool shown = entries[j].startMs <= entries[i].startMs &&
                                   entries[i].startMs < entries[j].endMs;
                if (shown && slots[i] < slots[j] + entries[j].lines &&
                    slots[j] < slots[i] + entries[i].lines) {
                    slots[i] = slots[j] + entries[j].lines;
                    moved = true;
                }
            }
        }
    }
    return slots;
}

// One presented picture: the decoded frame it shows, whether its time lies
// in an entry's window, and the lines on it.
struct Presented {
    int frame;
    bool inWindow;  // of an entry
    int lines;
};

// Checks every decoded picture presented up to the end of the stream
// against the entries: inside entries' windows it carries white text on
// exactly their lines (stacked as LineSlots says), outside every window it
// equals the decode. Returns what was presented, in order.
std::vector<Presented> CheckPictures(const std::vector<RecordedEvent>& events,
                                     const std::vector<ReferenceFrame>& reference,
                                     const std::vector<Entry>& entries, double origin,
                                     Look look = Look::Plain) {
    const std::vector<int> slots = LineSlots(entries);
    std::vector<Presented> out;
    for (const RecordedEvent& p : events) {
        if (p.code == EventEndOfStream) {
            break;
        }
        if (p.code != EventVideoFrame) {
            continue;
        }
        const int index = MatchFrame(p, reference);
        if (index < 0) {
            continue;
        }
        const ReferenceFrame& f = reference[index];
        const int lines = LinesAt(entries, origin, f.pts);
        out.push_back({index, lines > 0, lines});
        if (lines == 0) {
            EXPECT_EQ(p.crc, f.crc) << "text on the picture at " << f.pts << " s";
            continue;
        }
        // The lowest and the highest line taken.
        int lowest = -1, highest = -1;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (InWindow(entries[i], origin, f.pts)) {
                lowest = lowest < 0 ? slots[i] : std::min(lowest, slots[i]);
                highest = std::max(highest, slots[i] + entries[i].lines);
            }
        }
        const int W = p.frame.width, H = p.frame.height;
        const int lastLine = H - kBottomMargin, lineHeight = FontHeight(H);
        const TextPixels text = Compare(p.picture.data(), f.picture.data(), W, H);
        if (look == Look::Styled) {
            // The script's own look and places (libass's pictures are
            // compared with libass's in StyledSubtitles_test).
            EXPECT_GE(text.count, kMinTextPixels) << "no text on the picture at " << f.pts << " s";
            continue;
        }
        EXPECT_GE(text.white, kMinTextPixels) << "no text on the picture at " << f.pts << " s";
        EXPECT_EQ(text.white + text.outline, text.count) << "picture at " << f.pts << " s";
        // Every line with its outline, and nothing above or below.
        EXPECT_GE(text.top, lastLine - highest * (lineHeight + 2 * OutlineWidth(H)))
            << "picture at " << f.pts << " s";
        EXPECT_LT(text.top, lastLine - (highest - 1) * lineHeight)
            << "picture at " << f.pts << " s";
        EXPECT_LT(text.bottom, lastLine - lowest * lineHeight) << "picture at " << f.pts << " s";
    }
    return out;
}

std::vector<int> Frames(const std::vector<Presented>& presented) {
    std::vector<int> out;
    for (const Presented& p : presented) {
        out.push_back(p.frame);
    }
    return out;
}

std::vector<int> AllFrames(size_t count) {
    std::vector<int> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int>(i);
    }
    return out;
}

size_t InWindows(const std::vector<Presented>& presented) {
    return std::count_if(presented.begin(), presented.end(),
                         [](const Presented& p) { return p.inWindow; });
}

// A scratch folder holding a link to a clip under another name, beside
// which a test writes its subtitle files.
class ClipFolder {
public:
    ClipFolder(const std::string& test, const std::string& clip, const std::string& name)
        : dir_(ScratchDir("subtitles_" + test)), clip_(dir_ + "/" + name) {
        std::filesystem::create_symlink(MediaPath(clip), clip_);
    }

    const std::string& Clip() const { return clip_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }

private:
    std::string dir_;
    std::string clip_;
};

// Plays the clip to its end with a host audio thread, keeping every picture.
std::vector<RecordedEvent> PlayToEnd(const std::string& clip) {
    PlaybackSession session(clip);
    session.Sink().keepPictures = true;
    EXPECT_EQ(session.Open(), 1);
    session.StartAudio();
    EXPECT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    session.StopAudio();
    return session.Sink().Events();
}

// Two one-line entries, in each format; their times lie between frame times
// of the 25 fps clips.
const std::vector<Entry> kTwoEntries = {{620, 1180, 1}, {1620, 2380, 1}};

const char kTwoEntriesSrt[] =
    "1\n00:00:00,620 --> 00:00:01,180\nFirst entry\n\n"
    "2\n00:00:01,620 --> 00:00:02,380\nSecond entry\n";

const char kTwoEntriesAss[] =
    "[Script Info]\nScriptType: v4.00+\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.62,0:00:01.18,Default,,0,0,0,,{\\b1}First{\\b0} entry\n"
    "Dialogue: 0,0:00:01.62,0:00:02.38,Default,,0,0,0,,Second entry\n";

// The gap between two entries is a sync line with no text before the next.
const char kTwoEntriesSmi[] =
    "<SAMI>\n<BODY>\n"
    "<SYNC Start=620><P Class=ENCC>\nFirst entry\n"
    "<SYNC Start=1180><P Class=ENCC>\n"
    "<SYNC Start=1620><P Class=ENCC>\nSecond entry\n"
    "<SYNC Start=2380><P Class=ENCC>\n"
    "</BODY>\n</SAMI>\n";

struct FileCase {
    const char* name;
    const char* clip;     // in tests/media
    const char* linkAs;   // the clip's name beside the subtitle file
    const char* subName;  // the subtitle file's name
    const char* subText;
    Look look = Look::Plain;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class SubtitleFile : public ::testing::TestWithParam<FileCase> {};

// Each entry is drawn on every picture of its window and on no other; the
// transport stream starts at about 13.4 s, and its entries count from there.
TEST_P(SubtitleFile, EntriesAppearOnThePicturesOfTheirWindows) {
    const FileCase c = GetParam();
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath(c.clip), true);
    ASSERT_FALSE(reference.empty());
    const double origin = ContainerStartSeconds(MediaPath(c.clip));
    ClipFolder folder(c.name, c.clip, c.linkAs);
    folder.Write(c.subName, c.subText);

    const std::vector<Presented> presented =
        CheckPictures(PlayToEnd(folder.Clip()), reference, kTwoEntries, origin, c.look);
    EXPECT_EQ(Frames(presented), AllFrames(reference.size()));
    // 14 and 19 pictures lie in the two windows.
    EXPECT_EQ(InWindows(presented), 33u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SubtitleFile,
    ::testing::Values(
        FileCase{"srt", "h264_aac.mp4", "movie.mp4", "movie.srt", kTwoEntriesSrt},
        FileCase{"ass", "h264_aac.mp4", "movie.mp4", "Movie.ass", kTwoEntriesAss, Look::Styled},
        FileCase{"smi", "h264_aac.mp4", "movie.mp4", "movie.en.smi", kTwoEntriesSmi},
        FileCase{"srt_transport_stream", "mpeg2_mp2.ts", "movie.ts", "movie.srt", kTwoEntriesSrt}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries that follow one another without a gap, or overlap, leave no
// picture of their span without a subtitle: the picture that retires one
// entry carries the next.
TEST(SubtitleChanges, LeaveNoPictureOfTheSpanWithoutASubtitle) {
    const std::vector<ReferenceFrame> reference =
        DecodeReferenceFrames(MediaPath("h264_aac.mp4"), true);
    ASSERT_EQ(reference.size(), 75u);
    ClipFolder folder("changes", "h264_aac.mp4", "movie.mp4");
    folder.Write("movie.srt",
                 "1\n00:00:00,620 --> 00:00:01,180\nFirst entry\n\n"
                 "2\n00:00:01,180 --> 00:00:01,620\nRight after it\n\n"
                 "3\n00:00:01,500 --> 00:00:02,380\nOverlapping the second\n");
    const std::vector<Entry> entries = {{620, 1180, 1}, {1180, 1620, 1}, {1500, 2380, 1}};

    const std::vector<Presented> presented =
        CheckPictures(PlayToEnd(folder.Clip()), reference, entries, 0.0);
    EXPECT_EQ(Frames(presented), AllFrames(reference.size()));
    // Pictures 16 (0.64 s) to 59 (2.36 s), each with text.
    EXPECT_EQ(InWindows(presented), 44u);
}

// The white text samples of a presented picture (those the decode does not
// have) in rows [from, to).
std::vector<size_t> WhiteIn(const RecordedEvent& picture, const ReferenceFrame& decoded, int from,
                            int to) {
    std::vector<size_t> out;
    const int W = picture.frame.width;
    for (size_t i = static_cast<size_t>(from) * W; i < static_cast<size_t>(to) * W; ++i) {
        if (picture.picture[i] == kTextLuma && decoded.picture[i] != kTextLuma) {
            out.push_back(i);
        }
    }
    return out;
}

// The presented picture that shows decoded frame `frame`.
const RecordedEvent* PictureOf(const std::vector<RecordedEvent>& events,
                               const std::vector<ReferenceFrame>& reference, int frame) {
    for (const RecordedEvent& e : events) {
        if (e.code == EventVideoFrame && MatchFrame(e, reference) == frame) {
            return &e;
        }
    }
    return nullptr;
}

// Pictures with lines of several entries at once, by the number of lines.
size_t WithLines(const std::vector<Presented>& presented, int lines) {
    return std::count_if(presented.begin(), presented.end(),
                         [lines](const Presented& p) { return p.lines == lines; });
}

// A short entry inside a long one: from 1 s both lines, the long one's at
// the bottom and the short one's on top of it, then from 2 s the long one
// alone, where it was, until 3 s. The bottom line is the same on a picture
// of both and a picture of the long one alone.
TEST(SubtitleStack, ANestedEntryShowsAboveTheOneAroundIt) {
    const std::vector<ReferenceFrame> reference =
        DecodeReferenceFrames(MediaPath("h264_aac.mp4"), true);
    ASSERT_EQ(reference.size(), 75u);
    ClipFolder folder("nested", "h264_aac.mp4", "movie.mp4");
    folder.Write("movie.srt",
                 "1\n00:00:00,500 --> 00:00:03,000\nThe outer entry\n\n"
                 "2\n00:00:01,000 --> 00:00:02,000\nInner\n");
    const std::vector<Entry> entries = {{500, 3000, 1}, {1000, 2000, 1}};

    const std::vector<RecordedEvent> events = PlayToEnd(folder.Clip());
    const std::vector<Presented> presented = CheckPictures(events, reference, entries, 0.0);
    EXPECT_EQ(Frames(presented), AllFrames(reference.size()));
    // Pictures 25 (1.00 s) to 49 (1.96 s) with both; 13 (0.52 s) to 24 and
    // 50 (2.00 s) to 74 (2.96 s) with the outer one.
    EXPECT_EQ(WithLines(presented, 2), 25u);
    EXPECT_EQ(WithLines(presented, 1), 12u + 25u);

    const RecordedEvent* both = PictureOf(events, reference, 38);   // 1.52 s
    const RecordedEvent* outer = PictureOf(events, reference, 62);  // 2.48 s
    ASSERT_TRUE(both != nullptr && outer != nullptr);
    const int H = both->frame.height, lastLine = H - kBottomMargin;
    const int lineTop = lastLine - FontHeight(H) - 2 * OutlineWidth(H);
    const std::vector<size_t> bottomLine = WhiteIn(*outer, reference[62], lineTop, lastLine);
    EXPECT_GE(bottomLine.size(), kMinTextPixels);
    EXPECT_EQ(WhiteIn(*both, reference[38], lineTop, lastLine), bottomLine);
    EXPECT_GE(WhiteIn(*both, reference[38], 0, lineTop).size(), kMinTextPixels);
    EXPECT_TRUE(WhiteIn(*outer, reference[62], 0, lineTop).empty());
}

// Paused while both lines are on screen, the picture is sent again as it
// was: both lines, each blended once.
TEST(SubtitleStack, APictureSentAgainKeepsBothLinesAsTheyWere) {
    const std::vector<ReferenceFrame> reference =
        DecodeReferenceFrames(MediaPath("h264_aac.mp4"), true);
    ASSERT_EQ(reference.size(), 75u);
    ClipFolder folder("nested_paused", "h264_aac.mp4", "movie.mp4");
    folder.Write("movie.srt",
                 "1\n00:00:00,500 --> 00:00:03,000\nThe outer entry\n\n"
                 "2\n00:00:01,000 --> 00:00:02,000\nInner\n");
    const std::vector<Entry> entries = {{500, 3000, 1}, {1000, 2000, 1}};

    PlaybackSession session(folder.Clip());
    session.Sink().keepPictures = true;
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (session.LastAudioMs() < 1300 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    session.File()->Pause();
    const size_t paused = session.Sink().Count(EventVideoFrame);
    ASSERT_TRUE(session.WaitForPictures(paused + 3, kTimeout));
    session.StopAudio();

    std::vector<RecordedEvent> again;
    for (const RecordedEvent& e : session.Sink().Events()) {
        if (e.code == EventVideoFrame) {
            again.push_back(e);
        }
    }
    again.erase(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(paused + 1));
    ASSERT_GE(again.size(), 2u);
    const std::vector<Presented> presented = CheckPictures(again, reference, entries, 0.0);
    ASSERT_EQ(presented.size(), again.size());
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(presented[i].lines, 2) << "picture " << i << " sent again";
        EXPECT_EQ(again[i].crc, again[0].crc) << "picture " << i << " sent again";
    }
}

// The clip's own ASS track with a long line and, inside it, a sign placed
// with \pos and a dialogue line that start together: every event is on every
// picture of its duration, the three stacked while they are all shown.
TEST(SubtitleStack, TrackEventsAtOnceAreAllShown) {
    ClipFolder folder("track_stack", "h264_aac.mp4", "source.mp4");
    folder.Write("events.ass",
                 "[Script Info]\nScriptType: v4.00+\n\n"
                 "[V4+ Styles]\n"
                 "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                 "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
                 "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
                 "MarginV, Encoding\n"
                 "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
                 "100,100,0,0,1,1,0,2,10,10,10,1\n\n"
                 "[Events]\n"
                 "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
                 "Text\n"
                 "Dialogue: 0,0:00:00.50,0:00:02.50,Default,,0,0,0,,All along\n"
                 "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\pos(160,60)}Sign\n"
                 "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Spoken\n");
    const std::string clip = folder.Path("movie.mkv");
    const std::string mux =
        "ffmpeg -nostdin -hide_banner -loglevel error -i '" + folder.Path("source.mp4") + "' -i '" +
        folder.Path("events.ass") +
        "' -map 0:v -map 0:a -map 1 -c:v copy -c:a copy -c:s ass -f matroska '" + clip + "'";
    ASSERT_EQ(std::system(mux.c_str()), 0) << mux;
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(clip, true);
    ASSERT_EQ(reference.size(), 75u);
    std::vector<Entry> events;
    for (const ReferenceSubtitle& s : SubtitlePackets(clip)) {
        events.push_back({static_cast<int>(std::lround(s.start * 1000.0)),
                          static_cast<int>(std::lround(s.end * 1000.0)), 1});
    }
    ASSERT_EQ(events.size(), 3u);

    const std::vector<Presented> presented =
        CheckPictures(PlayToEnd(clip), reference, events, 0.0, Look::Styled);
    EXPECT_EQ(Frames(presented), AllFrames(reference.size()));
    // 1.00 s to 1.96 s: three lines; 0.52 s to 0.96 s and 2.00 s to 2.48 s: one.
    EXPECT_EQ(WithLines(presented, 3), 25u);
    EXPECT_EQ(WithLines(presented, 1), 12u + 13u);
}

// After a seek the entry at the target appears on its pictures; the entries
// before the target, handed over again from the earlier index the seek
// moves to, are retired unseen.
TEST(SubtitleSeek, TheEntryAtTheTargetAppearsAndNoEarlierOne) {
    const std::vector<ReferenceFrame> reference =
        DecodeReferenceFrames(MediaPath("h264_aac.mp4"), true);
    ASSERT_EQ(reference.size(), 75u);
    ClipFolder folder("seek", "h264_aac.mp4", "movie.mp4");
    folder.Write("movie.srt",
                 "1\n00:00:00,220 --> 00:00:00,780\nEarly entry\n\n"
                 "2\n00:00:01,020 --> 00:00:01,980\nMiddle\nentry\n\n"
                 "3\n00:00:02,420 --> 00:00:02,780\nLate entry\n");
    const std::vector<Entry> entries = {{220, 780, 1}, {1020, 1980, 2}, {2420, 2780, 1}};

    PlaybackSession session(folder.Clip());
    session.Sink().keepPictures = true;
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.WaitForDecodedPictures(12, kTimeout));
    const size_t from = session.Sink().Events().size();
    ASSERT_EQ(session.File()->SetPosEx(2000), 1);
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    session.StopAudio();

    const std::vector<RecordedEvent> events = session.Sink().Events();
    const std::vector<Presented> before =
        CheckPictures({events.begin(), events.begin() + from}, reference, entries, 0.0);
    const std::vector<Presented> after =
        CheckPictures({events.begin() + from, events.end()}, reference, entries, 0.0);
    // Pictures still on their way when the seek came are from before 1 s;
    // those of the seek begin at the target's key frame (2 s).
    std::vector<int> sought;
    std::vector<int> late;
    for (const Presented& p : after) {
        if (p.frame >= 25) {
            sought.push_back(p.frame);
        }
        if (p.inWindow && p.frame >= 25) {
            late.push_back(p.frame);
        }
    }
    ASSERT_FALSE(sought.empty());
    EXPECT_GE(sought.front(), 45);
    // Every picture of the late entry, 2.44 s to 2.76 s, carries it.
    EXPECT_EQ(late, std::vector<int>({61, 62, 63, 64, 65, 66, 67, 68, 69}));
}

// The first picture after a seek carries the subtitle current at the target,
// at once: in a dense file whose entries the worker's bisection may find up
// to ten seconds early, and on the clip's own text track.
void ExpectFirstPictureCarriesTheEntry(const std::string& clip,
                                       const std::vector<ReferenceFrame>& reference,
                                       const std::vector<Entry>& entries,
                                       const std::vector<int64_t>& targets,
                                       Look look = Look::Plain) {
    PlaybackSession session(clip);
    session.Sink().keepPictures = true;
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.WaitForDecodedPictures(5, kTimeout));
    for (int64_t target : targets) {
        SCOPED_TRACE(testing::Message() << "seek to " << target << " ms");
        const size_t asked = session.Sink().Events().size();
        ASSERT_EQ(session.File()->SetPosEx(target), 1);
        // From SetPosEx's log line on, which it writes once the queues are
        // flushed: a picture on its way while it ran may come before it.
        const std::wstring line =
            L"FFmpegMediaFile::SetPosEx:, llNewPos=" + std::to_wstring(target);
        const std::vector<RecordedEvent> sofar = session.Sink().Events();
        size_t from = sofar.size();
        for (size_t i = asked; i < sofar.size(); ++i) {
            if (sofar[i].code == EventLog && sofar[i].text == line) {
                from = i + 1;
                break;
            }
        }
        auto arrived = [from](const std::vector<RecordedEvent>& events) {
            return std::any_of(events.begin() + std::min(from, events.size()), events.end(),
                               [](const RecordedEvent& e) { return e.code == EventVideoFrame; });
        };
        ASSERT_TRUE(session.Sink().WaitFor(arrived, kTimeout));
        const std::vector<RecordedEvent> events = session.Sink().Events();
        const auto first = std::find_if(events.begin() + from, events.end(),
                                        [](const auto& e) { return e.code == EventVideoFrame; });
        const std::vector<Presented> presented =
            CheckPictures({*first}, reference, entries, 0.0, look);
        ASSERT_EQ(presented.size(), 1u);
        EXPECT_EQ(presented[0].frame, FrameShownAt(reference, target / 1000.0));
        EXPECT_EQ(presented[0].lines, LinesAt(entries, 0.0, target / 1000.0));
    }
}

TEST(SubtitleSeek, TheFirstPictureCarriesTheEntryCurrentAtTheTarget) {
    const std::vector<ReferenceFrame> reference =
        DecodeReferenceFrames(MediaPath("seek_h264.mp4"), true);
    ASSERT_EQ(reference.size(), 300u);
    // An entry every 200 ms for 150 ms, of one line and two lines in turn.
    std::string srt;
    std::vector<Entry> entries;
    for (int i = 0; i < 60; ++i) {
        const int start = 200 * i, end = 200 * i + 150;
        char times[64];
        std::snprintf(times, sizeof times, "00:00:%02d,%03d --> 00:00:%02d,%03d", start / 1000,
                      start % 1000, end / 1000, end % 1000);
        srt += std::to_string(i + 1) + "\n" + times + "\nLine " + std::to_string(i) +
               (i % 2 != 0 ? "\nand more" : "") + "\n\n";
        entries.push_back({start, end, i % 2 != 0 ? 2 : 1});
    }
    ClipFolder folder("seek_dense", "seek_h264.mp4", "movie.mp4");
    folder.Write("movie.srt", srt);
    // Inside windows and between them; the pictures (every 40 ms) showing at
    // the targets lie on the same side of each window's edges.
    ExpectFirstPictureCarriesTheEntry(folder.Clip(), reference, entries,
                                      {9610, 4250, 11090, 170, 7450, 10010, 2390, 6810});
}

// The track's events as the container times them (the muxer moved the
// clip's streams by a few milliseconds), with the lines each takes: "Hello",
// then "Two" and "lines".
std::vector<Entry> TrackEvents(const std::string& clip) {
    std::vector<Entry> out;
    for (const ReferenceSubtitle& s : SubtitlePackets(MediaPath(clip))) {
        out.push_back({static_cast<int>(std::lround(s.start * 1000.0)),
                       static_cast<int>(std::lround(s.end * 1000.0)), out.empty() ? 1 : 2});
    }
    return out;
}

// The clip's own ASS track: both events, the second of two lines, on every
// picture of their duration [start, end).
TEST(SubtitleTrack, EventsAppearOnEveryPictureOfTheirDuration) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("ass.mkv"), true);
    ASSERT_FALSE(reference.empty());
    const std::vector<Entry> events = TrackEvents("ass.mkv");
    ASSERT_EQ(events.size(), 2u);

    const std::vector<Presented> presented =
        CheckPictures(PlayToEnd("ass.mkv"), reference, events, 0.0, Look::Styled);
    EXPECT_EQ(Frames(presented), AllFrames(reference.size()));
    // 0.7 s and 0.8 s at 25 fps, the second from a picture at its start up
    // to the one before its end: the picture at its end goes without it.
    EXPECT_EQ(InWindows(presented), 18u + 20u);
}

TEST(SubtitleTrack, TheFirstPictureAfterASeekCarriesTheEventAtTheTarget) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("ass.mkv"), true);
    ASSERT_FALSE(reference.empty());
    const std::vector<Entry> events = TrackEvents("ass.mkv");
    ASSERT_EQ(events.size(), 2u);
    const auto middle = [](const Entry& e) {
        return static_cast<int64_t>(e.startMs + e.endMs) / 2;
    };
    ExpectFirstPictureCarriesTheEntry(
        "ass.mkv", reference, events,
        {middle(events[1]), middle(events[0]), (events[0].endMs + events[1].startMs) / 2,
         middle(events[1])},
        Look::Styled);
}

// A subtitle file beside a clip with a text track of its own: the file's one
// line shows in its window, and nothing of the track (which would show from
// 0.2 s, and on two lines from 1.0 s).
TEST(SubtitleTrack, AnExternalFileTakesThePlaceOfTheTrack) {
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath("ass.mkv"), true);
    ASSERT_FALSE(reference.empty());
    ClipFolder folder("file_and_track", "ass.mkv", "movie.mkv");
    folder.Write("movie.srt", "1\n00:00:01,220 --> 00:00:01,580\nFrom the file\n");
    const std::vector<Entry> entries = {{1220, 1580, 1}};

    const std::vector<Presented> presented =
        CheckPictures(PlayToEnd(folder.Clip()), reference, entries, 0.0);
    EXPECT_EQ(Frames(presented), AllFrames(reference.size()));
    EXPECT_EQ(InWindows(presented), 9u);
}

// ---------------------------------------------------------------------------
// Legibility: the outline on a white and a black picture.

// The 4-connected regions of luma samples for which `in` holds, as their
// sample counts.
template <typename Predicate>
std::vector<size_t> Regions(const uint8_t* luma, int width, int height, Predicate in) {
    std::vector<uint8_t> seen(static_cast<size_t>(width) * height, 0);
    std::vector<size_t> regions;
    std::vector<size_t> stack;
    for (size_t start = 0; start < seen.size(); ++start) {
        if (seen[start] || !in(luma[start])) {
            continue;
        }
        size_t count = 0;
        seen[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            ++count;
            const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
            const int nx[] = {x - 1, x + 1, x, x}, ny[] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || nx[k] >= width || ny[k] < 0 || ny[k] >= height) {
                    continue;
                }
                const size_t j = static_cast<size_t>(ny[k]) * width + nx[k];
                if (!seen[j] && in(luma[j])) {
                    seen[j] = 1;
                    stack.push_back(j);
                }
            }
        }
        regions.push_back(count);
    }
    return regions;
}

// Five letters without holes, far enough apart that their outlines never
// meet: each glyph is one region of text and one ring of outline.
constexpr char kSeparateLetters[] = "1\n00:00:00,250 --> 00:00:00,750\nL T X V K\n";
constexpr size_t kLetters = 5;
// Pictures at 0.3 s to 0.7 s of the 10 fps clips.
constexpr size_t kPicturesInWindow = 5;
// A region smaller than this is no glyph's.
constexpr size_t kMinGlyphSamples = 100;

struct LegibilityCase {
    const char* name;
    const char* clip;
    // What the viewer sees of each glyph on this picture: the black ring of
    // the outline on white, the white glyph itself on black.
    bool (*seen)(uint8_t luma);
};

void PrintTo(const LegibilityCase& c, std::ostream* os) {
    *os << c.name;
}

class SubtitleLegibility : public ::testing::TestWithParam<LegibilityCase> {};

// Every glyph of the subtitle stands out on the picture, and every picture
// outside the subtitle's window is FFmpeg's decode unchanged.
TEST_P(SubtitleLegibility, EveryGlyphStandsOut) {
    const LegibilityCase& c = GetParam();
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath(c.clip), true);
    ASSERT_EQ(reference.size(), 10u);
    ClipFolder folder(c.name, c.clip, "movie.mp4");
    folder.Write("movie.srt", kSeparateLetters);

    size_t index = 0;
    size_t withText = 0;
    for (const RecordedEvent& p : PlayToEnd(folder.Clip())) {
        if (p.code == EventEndOfStream) {
            break;
        }
        if (p.code != EventVideoFrame || p.frame.width != 1280 || p.frame.height != 720) {
            continue;  // the black picture before the first decoded one
        }
        ASSERT_LT(index, reference.size());
        const ReferenceFrame& f = reference[index++];
        const bool inWindow = f.pts >= 0.25 && f.pts <= 0.75;
        if (!inWindow) {
            EXPECT_EQ(p.crc, f.crc) << "picture at " << f.pts << " s";
            continue;
        }
        std::vector<size_t> regions = Regions(p.picture.data(), 1280, 720, c.seen);
        // The clip itself has no such samples at all.
        const std::vector<size_t> before = Regions(f.picture.data(), 1280, 720, c.seen);
        ASSERT_TRUE(before.empty() || (before.size() == 1 && before[0] == 1280u * 720u))
            << "the clip is not plain";
        regions.erase(std::remove(regions.begin(), regions.end(), 1280u * 720u), regions.end());
        EXPECT_EQ(regions.size(), kLetters) << "picture at " << f.pts << " s";
        for (size_t n : regions) {
            EXPECT_GE(n, kMinGlyphSamples) << "picture at " << f.pts << " s";
        }
        ++withText;
    }
    EXPECT_EQ(index, reference.size());
    EXPECT_EQ(withText, kPicturesInWindow);
}

INSTANTIATE_TEST_SUITE_P(Pictures, SubtitleLegibility,
                         ::testing::Values(LegibilityCase{"white", "white_1280x720.mp4",
                                                          [](uint8_t y) { return y < 64; }},
                                           LegibilityCase{
                                               "black", "black_1280x720.mp4",
                                               [](uint8_t y) { return y == kTextLuma; }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Bitmap tracks on the pictures.

// One box the PGS writer draws (tests/media/make-pgs.cpp), as it lands on
// the picture: where, how large, shown for which pictures, and the track's
// canvas pixels per picture pixel.
struct Box {
    int x, y, w, h;
    double from, to;  // seconds: shown on the pictures with from <= t < to
};

struct BitmapTrackCase {
    const char* clip;
    int top;    // letterbox rows above the decoded picture
    int scale;  // canvas pixels per picture pixel, 1 or 2
    uint8_t yellowAlpha;
    Box boxes[2];
    int bandFrom, bandTo;  // decoded rows no box touches, to know the frame by
};

void PrintTo(const BitmapTrackCase& c, std::ostream* os) {
    *os << c.clip;
}

// The decoded frame a presented picture shows, known by a band of rows of
// the decode that no subtitle reaches.
int MatchFrameByBand(const RecordedEvent& picture, const std::vector<ReferenceFrame>& reference,
                     int top, int bandFrom, int bandTo) {
    const int W = picture.frame.width;
    for (size_t i = 0; i < reference.size(); ++i) {
        const ReferenceFrame& f = reference[i];
        if (f.width != W || f.height + 2 * top != picture.frame.height) {
            continue;
        }
        const size_t from = static_cast<size_t>(bandFrom) * W;
        const size_t length = static_cast<size_t>(bandTo - bandFrom) * W;
        if (std::memcmp(picture.picture.data() + from + static_cast<size_t>(top) * W,
                        f.picture.data() + from, length) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

class BitmapTrack : public ::testing::TestWithParam<BitmapTrackCase> {};

// A bitmap track's pictures appear on the pictures of their display time, at
// the place the track gives scaled to the picture: the frame black, the
// inside white and the middle yellow at the track's alpha. Every other
// sample, and every picture outside the display times, is FFmpeg's decode.
TEST_P(BitmapTrack, ShowsItsPicturesInPlaceAndOnTime) {
    const BitmapTrackCase& c = GetParam();
    const std::vector<ReferenceFrame> reference = DecodeReferenceFrames(MediaPath(c.clip), true);
    ASSERT_EQ(reference.size(), 50u);

    std::vector<int> frames;
    size_t shown[2] = {0, 0};
    for (const RecordedEvent& p : PlayToEnd(MediaPath(c.clip))) {
        if (p.code == EventEndOfStream) {
            break;
        }
        if (p.code != EventVideoFrame) {
            continue;
        }
        const int index = MatchFrameByBand(p, reference, c.top, c.bandFrom, c.bandTo);
        if (index < 0) {
            continue;  // the black picture before the first decoded one
        }
        frames.push_back(index);
        const ReferenceFrame& f = reference[index];
        const int W = f.width;
        const Box* box = nullptr;
        for (const Box& b : c.boxes) {
            if (f.pts >= b.from && f.pts < b.to) {
                box = &b;
                shown[&b - c.boxes]++;
            }
        }
        if (box == nullptr && c.top == 0) {
            EXPECT_EQ(p.crc, f.crc) << "subtitle on the picture at " << f.pts << " s";
            continue;
        }
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < W; ++x) {
                const uint8_t decoded = f.picture[static_cast<size_t>(y) * W + x];
                const uint8_t presented = p.picture[static_cast<size_t>(y + c.top) * W + x];
                const int bx = x - (box ? box->x : 0), by = y + c.top - (box ? box->y : 0);
                if (box == nullptr || bx < 0 || by < 0 || bx >= box->w || by >= box->h) {
                    ASSERT_EQ(presented, decoded) << x << "," << y << " at " << f.pts << " s";
                    continue;
                }
                // The canvas pixel under this sample, in the box's own pattern.
                const int cw = box->w * c.scale, ch = box->h * c.scale;
                const int cx = (2 * bx + 1) * c.scale / 2, cy = (2 * by + 1) * c.scale / 2;
                const bool frame = cx < 2 || cy < 2 || cx >= cw - 2 || cy >= ch - 2;
                const bool middle =
                    cx >= cw / 3 && cx < cw * 2 / 3 && cy >= ch / 3 && cy < ch * 2 / 3;
                const int a = c.yellowAlpha;
                const int expected = frame    ? 16
                                     : middle ? (decoded * (255 - a) + 210 * a) / 255
                                              : 235;
                ASSERT_EQ(presented, expected) << bx << "," << by << " at " << f.pts << " s";
            }
        }
    }
    EXPECT_EQ(frames, AllFrames(reference.size()));
    // 0.44 s to 1.00 s, and 1.44 s to 1.80 s.
    EXPECT_EQ(shown[0], 15u);
    EXPECT_EQ(shown[1], 10u);
}

// The 640x480 canvas halves the boxes on the 320x240 pictures; the letterbox
// clip's canvas is its picture, 30 rows below the top of the padded one.
INSTANTIATE_TEST_SUITE_P(
    Clips, BitmapTrack,
    ::testing::Values(
        BitmapTrackCase{"pgs.mkv",
                        0,
                        2,
                        0x80,
                        {{110, 195, 100, 30, 0.42, 1.02}, {40, 10, 80, 20, 1.42, 1.82}},
                        40,
                        190},
        BitmapTrackCase{"dvdsub.mkv",
                        0,
                        2,
                        0x88,
                        {{110, 195, 100, 30, 0.42, 1.02}, {40, 10, 80, 20, 1.42, 1.82}},
                        40,
                        190},
        BitmapTrackCase{"dvbsub.mkv",
                        0,
                        2,
                        0x80,
                        {{110, 195, 100, 30, 0.42, 1.02}, {40, 10, 80, 20, 1.42, 1.82}},
                        40,
                        190},
        BitmapTrackCase{"pgs_letterbox.mkv",
                        30,
                        1,
                        0x80,
                        {{110, 127, 100, 15, 0.42, 1.02}, {40, 35, 80, 10, 1.42, 1.82}},
                        20,
                        90}),
    [](const auto& info) {
        std::string name = info.param.clip;
        return name.substr(0, name.find('.'));
    });

}  // namespace
}  // namespace vemora::test
