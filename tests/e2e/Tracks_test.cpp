// Tracks end to end: the list a host is given (Command 106), switching the
// audio track while playing (107) and choosing what subtitles show (108).
// FFmpeg's own decode of each track is the oracle; a presented picture that
// equals a decoded one carries no subtitle, one that differs carries one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Paths.h"
#include "support/PlaybackSession.h"
#include "support/ReferenceAudio.h"
#include "support/ReferenceDecoder.h"

namespace vemora::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kTimeout = seconds(60);

TrackList Tracks(IMediaFile* file) {
    TrackList list{};
    list.size = sizeof list;
    EXPECT_EQ(file->Command(CommandGetTrackList, reinterpret_cast<uintptr_t>(&list), 0, 0, 0), 1);
    return list;
}

size_t CommandErrors(const RecordingSink& sink, uint32_t command) {
    const std::wstring name = L"FFmpegMediaFile::Command " + std::to_wstring(command) + L":";
    size_t n = 0;
    for (const RecordedEvent& e : sink.EventsWithCode(EventLog)) {
        n += e.param1 == 1 && e.text.rfind(name, 0) == 0 ? 1 : 0;
    }
    return n;
}

// Every picture presented, with its time from Command 110 and whether it
// equals a picture of FFmpeg's decode (no subtitle drawn on it).
struct Shown {
    int64_t ms = -1;
    bool plain = false;
};

// Stops the session's threads before it goes (also on an early return), so
// that no Notify reaches it once it is gone.
class PictureLog {
public:
    PictureLog(PlaybackSession& session, const std::string& clip)
        : session_(session), reference_(DecodeReferenceFrames(MediaPath(clip))) {
        IMediaFile* file = session.File();
        session.Sink().onEvent = [this, file](const RecordedEvent& e) {
            if (e.code != EventVideoFrame) {
                return;
            }
            Shown shown;
            file->Command(CommandGetPicturePts, reinterpret_cast<uintptr_t>(&shown.ms), 0, 0, 0);
            shown.plain = FindFrame(reference_, e.crc) >= 0;
            std::lock_guard<std::mutex> guard(lock_);
            if (shown.ms >= 0) {
                pictures_.push_back(shown);
            }
        };
    }
    ~PictureLog() { Finish(); }
    PictureLog(const PictureLog&) = delete;
    PictureLog& operator=(const PictureLog&) = delete;

    // Playback ends: no more pictures come.
    void Finish() {
        session_.StopAudio();
        session_.Close();
        session_.Sink().onEvent = nullptr;
    }

    std::vector<Shown> Pictures() const {
        std::lock_guard<std::mutex> guard(lock_);
        return pictures_;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return pictures_.size();
    }
    // True when some picture in [fromMs, toMs] was shown, and every such
    // picture carried a subtitle (drawn) or none (!drawn).
    bool AllIn(int64_t fromMs, int64_t toMs, bool drawn) const {
        size_t n = 0;
        for (const Shown& p : Pictures()) {
            if (p.ms >= fromMs && p.ms <= toMs) {
                ++n;
                if (p.plain == drawn) {
                    return false;
                }
            }
        }
        return n > 0;
    }

private:
    PlaybackSession& session_;
    std::vector<ReferenceFrame> reference_;
    mutable std::mutex lock_;
    std::vector<Shown> pictures_;
};

TEST(TrackList, NamesEveryTrackAndTheOneThatPlays) {
    PlaybackSession audio("two_audio.mkv");
    ASSERT_EQ(audio.Open(), 1);
    TrackList list = Tracks(audio.File());
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.total, 2u);
    struct Expected {
        const char* language;
        const char* title;
        uint8_t isDefault;
        uint8_t playing;
    } expected[] = {{"eng", "First", 1, 1}, {"fre", "Second", 0, 0}};
    for (int i = 0; i < 2; ++i) {
        const TrackInfo& t = list.tracks[i];
        EXPECT_EQ(t.kind, TrackKindAudio);
        EXPECT_EQ(t.index, i);
        EXPECT_STREQ(t.codec, "aac");
        EXPECT_STREQ(t.language, expected[i].language);
        EXPECT_STREQ(t.title, expected[i].title);
        EXPECT_EQ(t.isDefault, expected[i].isDefault);
        EXPECT_EQ(t.playing, expected[i].playing);
    }

    PlaybackSession subtitles("two_subs.mkv");
    ASSERT_EQ(subtitles.Open(), 1);
    list = Tracks(subtitles.File());
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.tracks[0].kind, TrackKindAudio);
    EXPECT_EQ(list.tracks[1].kind, TrackKindSubtitle);
    EXPECT_EQ(list.tracks[1].index, 0);
    EXPECT_STREQ(list.tracks[1].codec, "subrip");
    EXPECT_STREQ(list.tracks[1].language, "eng");
    EXPECT_EQ(list.tracks[1].playing, 1);
    EXPECT_EQ(list.tracks[2].index, 1);
    EXPECT_STREQ(list.tracks[2].language, "ger");
    EXPECT_EQ(list.tracks[2].playing, 0);

    subtitles.File()->Command(CommandSelectSubtitles, 0, 0, 0, 0);
    list = Tracks(subtitles.File());
    EXPECT_EQ(list.tracks[1].playing, 0);
    EXPECT_EQ(list.tracks[2].playing, 0);
}

struct ListedSubtitle {
    const char* codec;
    uint8_t playing;  // right after Open
};

struct SubtitleListCase {
    const char* clip;
    std::vector<ListedSubtitle> tracks;  // the clips have no audio track
};

void PrintTo(const SubtitleListCase& c, std::ostream* os) {
    *os << c.clip;
}

class SubtitleTrackList : public ::testing::TestWithParam<SubtitleListCase> {};

// Bitmap tracks are listed as text tracks are, in the order of the file's
// streams, and the one Open chose plays: off (kind 0) stops it, the automatic
// choice (kind 3) shows it again.
TEST_P(SubtitleTrackList, ListsBitmapAndTextTracksInStreamOrder) {
    const SubtitleListCase& c = GetParam();
    PlaybackSession session(c.clip);
    ASSERT_EQ(session.Open(), 1);
    IMediaFile* file = session.File();
    TrackList list = Tracks(file);
    ASSERT_EQ(list.count, c.tracks.size());
    EXPECT_EQ(list.total, c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); ++i) {
        SCOPED_TRACE(i);
        const TrackInfo& t = list.tracks[i];
        EXPECT_EQ(t.kind, TrackKindSubtitle);
        EXPECT_EQ(t.index, static_cast<int32_t>(i));
        EXPECT_STREQ(t.codec, c.tracks[i].codec);
        EXPECT_EQ(t.playing, c.tracks[i].playing);
    }
    EXPECT_EQ(file->Command(CommandSelectSubtitles, 0, 0, 0, 0), 1);
    list = Tracks(file);
    for (size_t i = 0; i < c.tracks.size(); ++i) {
        EXPECT_EQ(list.tracks[i].playing, 0) << i;
    }
    EXPECT_EQ(file->Command(CommandSelectSubtitles, 3, 0, 0, 0), 1);
    list = Tracks(file);
    for (size_t i = 0; i < c.tracks.size(); ++i) {
        EXPECT_EQ(list.tracks[i].playing, c.tracks[i].playing) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, SubtitleTrackList,
                         ::testing::Values(SubtitleListCase{"pgs.mkv", {{"hdmv_pgs_subtitle", 1}}},
                                           SubtitleListCase{"dvdsub.mkv", {{"dvd_subtitle", 1}}},
                                           SubtitleListCase{"dvbsub.mkv", {{"dvb_subtitle", 1}}},
                                           // The DVD track is stream 1, the SRT track stream 2:
                                           // the text track is the one shown at Open.
                                           SubtitleListCase{"dvdsub_and_srt.mkv",
                                                            {{"dvd_subtitle", 0}, {"subrip", 1}}}),
                         [](const auto& info) {
                             std::string name = info.param.clip;
                             return name.substr(0, name.find('.'));
                         });

TEST(TrackCommands, BadArgumentsChangeNothingAndSayWhy) {
    PlaybackSession session("two_audio.mkv");
    IMediaFile* file = session.File();
    EXPECT_EQ(file->Command(CommandSelectAudioTrack, 1, 0, 0, 0), 1);  // not open
    ASSERT_EQ(session.Open(), 1);
    TrackList small{};
    small.size = sizeof small - 4;
    struct Case {
        uint32_t command;
        uintptr_t a, b;
    } cases[] = {
        {CommandGetTrackList, 0, 0},
        {CommandGetTrackList, reinterpret_cast<uintptr_t>(&small), 0},
        {CommandSelectAudioTrack, 2, 0},
        {CommandSelectSubtitles, 1, 0},  // the clip has no subtitle track
        {CommandSelectSubtitles, 2, 0},
        {CommandSelectSubtitles, 2, reinterpret_cast<uintptr_t>(L"missing.srt")},
        {CommandSelectSubtitles, 2, reinterpret_cast<uintptr_t>(L"clip.txt")},
        {CommandSelectSubtitles, 4, 0},
    };
    for (const Case& c : cases) {
        session.Sink().Clear();
        EXPECT_EQ(file->Command(c.command, c.a, c.b, 0, 0), 1) << c.command << " " << c.a;
        EXPECT_EQ(CommandErrors(session.Sink(), c.command), 1u) << c.command << " " << c.a;
    }
    EXPECT_EQ(small.count, 0u);
    const TrackList list = Tracks(file);
    EXPECT_EQ(list.tracks[0].playing, 1);
    EXPECT_EQ(list.tracks[1].playing, 0);
}

// Switched at 2 s, the audio that follows is the second track's own decode,
// sample for sample and in one piece, at the time the engine reports while
// it plays. The switch reads the file again from the current position with
// a seek, which lands at the current position, or at most on the key frame
// before it (the clip has one a second).
TEST(AudioTrackSwitch, GoesOnWithTheSecondTrackFromTheCurrentPosition) {
    PlaybackSession::Options options;
    options.keepAudio = true;
    PlaybackSession session("two_audio.mkv", options);
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (session.LastAudioMs() < 2000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_GE(session.LastAudioMs(), 2000);
    const size_t switchedAt = session.AudioSamples().size();
    int64_t position = 0, duration = 0;
    session.File()->GetPosEx(&position, &duration);
    EXPECT_EQ(session.File()->Command(CommandSelectAudioTrack, 1, 0, 0, 0), 1);
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    session.StopAudio();

    const TrackList list = Tracks(session.File());
    EXPECT_EQ(list.tracks[0].playing, 0);
    EXPECT_EQ(list.tracks[1].playing, 1);

    const ReferenceAudio first = DecodeReferenceAudio(MediaPath("two_audio.mkv"), 0);
    const ReferenceAudio second = DecodeReferenceAudio(MediaPath("two_audio.mkv"), 1);
    ASSERT_EQ(second.channels, 2);
    const std::vector<int16_t> pulled = session.AudioSamples();
    // Before the switch: the first track.
    ASSERT_GT(switchedAt, 44100u);
    EXPECT_GE(FindSamples(first.samples, pulled.data() + switchedAt - 8820, 8820, 2, 0,
                          static_cast<long>(first.samples.size() / 2), 1),
              0);
    // After it, past the new decoder's first frames (which start without the
    // overlap of earlier ones) and the one block that may have been taken
    // before the switch: 1.5 s of the second track, in one piece.
    constexpr size_t kSkip = 44100 / 10 * 2;  // 100 ms
    constexpr size_t kCompare = 44100 * 3 / 2 * 2;
    ASSERT_GE(pulled.size(), switchedAt + kSkip + kCompare);
    const auto blocks = session.AudioBlocksPulled();
    auto after = std::find_if(blocks.begin(), blocks.end(),
                              [&](const auto& b) { return b.firstSample >= switchedAt + kSkip; });
    ASSERT_NE(after, blocks.end());
    // The position reported after that block, and where the block lies in the
    // second track's decode.
    const double reportedMs = static_cast<double>(after->positionMs);
    EXPECT_LE(reportedMs, position + 100 + 60.0);
    EXPECT_GE(reportedMs, position - 1100.0);
    const long expectedFrame = static_cast<long>(reportedMs * 44100 / 1000);
    const long found = FindSamples(second.samples, pulled.data() + after->firstSample, kCompare, 2,
                                   expectedFrame - 44100 / 5, expectedFrame + 44100 / 5, 1);
    ASSERT_GE(found, 0) << "the audio after the switch is not the second track's";
    const double foundMs = (second.startSeconds + double(found) / 2 / 44100) * 1000.0;
    // The block's own time is one block before the position reported after it.
    EXPECT_NEAR(foundMs, reportedMs - 20.0, 30.0);
}

// The second text track, chosen right after Open, is the one shown: its
// single line covers the gap between the first track's two lines.
TEST(SubtitleChoice, EmbeddedTrackShowsTheChosenOne) {
    for (int track : {0, 1}) {
        PlaybackSession session("two_subs.mkv");
        PictureLog pictures(session, "two_subs.mkv");
        ASSERT_EQ(session.Open(), 1);
        if (track == 1) {
            EXPECT_EQ(session.File()->Command(CommandSelectSubtitles, 1, 1, 0, 0), 1);
        }
        session.StartAudio();
        ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
        const TrackList list = Tracks(session.File());
        EXPECT_EQ(list.tracks[1 + track].playing, 1);
        EXPECT_EQ(list.tracks[2 - track].playing, 0);
        pictures.Finish();
        // 0.92-0.98 s: only the second track has a line; 1.3-1.7 s both do.
        EXPECT_TRUE(pictures.AllIn(920, 980, track == 1)) << "track " << track;
        EXPECT_TRUE(pictures.AllIn(1300, 1700, true)) << "track " << track;
    }
}

// dvdsub_and_srt.mkv: track 0 is the DVD track (a box from 0.42 to 1.01 s and
// one from 1.42 to 1.82 s), track 1 the SRT track (lines 0.2-0.9 s and
// 1.0-1.8 s). Each window below has a subtitle on one track and not the
// other, except the last, where both have one.
struct Window {
    int64_t fromMs, toMs;
    bool dvd, srt;  // a subtitle shows there on that track
};
constexpr Window kWindows[] = {
    {250, 380, false, true},
    {930, 990, true, false},
    {1100, 1380, false, true},
    {1500, 1750, true, true},
};

enum class Shows { Dvd, Srt, Nothing };

struct SwitchCase {
    const char* name;
    std::vector<std::pair<uintptr_t, uintptr_t>> choices;  // Command 108 kind, value
    Shows shows;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class SubtitleTrackSwitch : public ::testing::TestWithParam<SwitchCase> {};

// The choices, made one after the other right after Open, leave the last
// one showing: the DVD track's boxes, the SRT track's lines, or nothing.
TEST_P(SubtitleTrackSwitch, ShowsTheChosenTracksOwnPictures) {
    const SwitchCase& c = GetParam();
    PlaybackSession session("dvdsub_and_srt.mkv");
    PictureLog pictures(session, "dvdsub_and_srt.mkv");
    ASSERT_EQ(session.Open(), 1);
    for (const auto& [kind, value] : c.choices) {
        EXPECT_EQ(session.File()->Command(CommandSelectSubtitles, kind, value, 0, 0), 1);
    }
    const TrackList list = Tracks(session.File());
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.tracks[0].playing, c.shows == Shows::Dvd ? 1 : 0);
    EXPECT_EQ(list.tracks[1].playing, c.shows == Shows::Srt ? 1 : 0);
    EXPECT_EQ(CommandErrors(session.Sink(), CommandSelectSubtitles), 0u);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    pictures.Finish();
    for (const Window& w : kWindows) {
        const bool drawn = c.shows == Shows::Dvd ? w.dvd : c.shows == Shows::Srt && w.srt;
        EXPECT_TRUE(pictures.AllIn(w.fromMs, w.toMs, drawn)) << w.fromMs << "-" << w.toMs << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, SubtitleTrackSwitch,
                         ::testing::Values(SwitchCase{"Automatic", {}, Shows::Srt},
                                           SwitchCase{"Dvd", {{1, 0}}, Shows::Dvd},
                                           SwitchCase{"DvdThenSrt", {{1, 0}, {1, 1}}, Shows::Srt},
                                           SwitchCase{"SrtThenDvd", {{1, 1}, {1, 0}}, Shows::Dvd},
                                           SwitchCase{
                                               "DvdThenOff", {{1, 0}, {0, 0}}, Shows::Nothing},
                                           SwitchCase{"OffThenDvd", {{0, 0}, {1, 0}}, Shows::Dvd}),
                         [](const auto& info) { return std::string(info.param.name); });

// Off: the picture after the next one already carries no subtitle. Back to
// the automatic choice: the clip's own track shows again.
TEST(SubtitleChoice, OffWithinOnePictureAndBackToAutomatic) {
    PlaybackSession session("srt.mkv");
    PictureLog pictures(session, "srt.mkv");
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitFor(
        [&](const std::vector<RecordedEvent>&) {
            const auto shown = pictures.Pictures();
            return std::any_of(shown.begin(), shown.end(), [](const Shown& p) { return !p.plain; });
        },
        kTimeout));
    session.File()->Command(CommandSelectSubtitles, 0, 0, 0, 0);
    const size_t offAt = pictures.Count();
    ASSERT_TRUE(session.WaitForPictures(session.Sink().Count(EventVideoFrame) + 8, kTimeout));
    const auto afterOff = pictures.Pictures();
    for (size_t i = offAt + 1; i < afterOff.size(); ++i) {
        EXPECT_TRUE(afterOff[i].plain) << "picture at " << afterOff[i].ms << " ms";
    }
    // The clip's second line is 1.0-1.8 s: back on before it.
    ASSERT_LT(afterOff.back().ms, 900);
    session.File()->Command(CommandSelectSubtitles, 3, 0, 0, 0);
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    pictures.Finish();
    EXPECT_TRUE(pictures.AllIn(1100, 1700, true));
}

// Off while paused: the picture sent again loses its subtitle.
TEST(SubtitleChoice, OffWhilePausedClearsThePictureSentAgain) {
    PlaybackSession session("srt.mkv");
    PictureLog pictures(session, "srt.mkv");
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitFor(
        [&](const std::vector<RecordedEvent>&) {
            const auto shown = pictures.Pictures();
            return !shown.empty() && !shown.back().plain;
        },
        kTimeout));
    session.File()->Pause();
    // Sent again about every 500 ms: the last one before the command still
    // carries the line (the pause held it), the ones after do not.
    ASSERT_TRUE(session.WaitForPictures(session.Sink().Count(EventVideoFrame) + 2, kTimeout));
    EXPECT_FALSE(pictures.Pictures().back().plain);
    session.File()->Command(CommandSelectSubtitles, 0, 0, 0, 0);
    const size_t offAt = pictures.Count();
    // The log's own count: the sink counts an event before the log sees it.
    ASSERT_TRUE(session.Sink().WaitFor(
        [&](const std::vector<RecordedEvent>&) { return pictures.Count() >= offAt + 2; },
        kTimeout));
    const auto after = pictures.Pictures();
    ASSERT_GT(after.size(), offAt + 1);
    for (size_t i = offAt + 1; i < after.size(); ++i) {
        EXPECT_TRUE(after[i].plain) << "picture sent again at " << after[i].ms << " ms";
    }
}

// A subtitle file loaded while playing shows its line at the current time.
TEST(SubtitleChoice, FileLoadedWhilePlayingShowsAtTheCurrentTime) {
    const std::string dir = ScratchDir("subtitle_file");
    const std::string srt = dir + "/chosen.srt";
    {
        FILE* f = std::fopen(srt.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("1\n00:00:00,000 --> 00:00:03,000\nLoaded line\n", f);
        std::fclose(f);
    }
    PlaybackSession session("h264_aac.mp4");
    PictureLog pictures(session, "h264_aac.mp4");
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (session.LastAudioMs() < 1000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    const std::wstring path = Widen(srt);
    EXPECT_EQ(session.File()->Command(CommandSelectSubtitles, 2,
                                      reinterpret_cast<uintptr_t>(path.c_str()), 0, 0),
              1);
    int64_t position = 0, duration = 0;
    session.File()->GetPosEx(&position, &duration);
    const TrackList list = Tracks(session.File());
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.tracks[1].kind, TrackKindSubtitleFile);
    EXPECT_STREQ(list.tracks[1].codec, "srt");
    EXPECT_STREQ(list.tracks[1].title, "chosen.srt");
    EXPECT_EQ(list.tracks[1].playing, 1);
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    pictures.Finish();
    EXPECT_TRUE(pictures.AllIn(position + 300, 2900, true));
}

}  // namespace
}  // namespace vemora::test
