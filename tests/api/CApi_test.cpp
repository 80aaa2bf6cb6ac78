// The C interface as a C host sees it: creation rules, the callback in place
// of the sink (sender, user pointer, records), the audio pull with its
// output-only size, the numbered commands passed through, and what a null
// handle does. Real clips, real engine threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/CFFmpegMediaFile.h"
#include "base/Log.h"
#include "support/Paths.h"
#include "vemora/vemora_c.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// What a C host's callback records: one entry per call.
struct CEvent {
    vemora_instance* sender = nullptr;
    uint32_t code = 0;
    uintptr_t param2 = 0;
    // A copy of the record that param1 pointed to, left zeroed for events that are not pictures.
    // Its data member is a copied pointer, not copied pixels, so the tests compare it with null
    // and do not read through it.
    vemora_video_frame_info frame{};
    std::wstring text;
    // Stays -1 for events other than pictures.
    int32_t pausedInside = -1;  // vemora_is_paused(sender) asked inside the callback
};

class CRecorder {
public:
    static void Callback(vemora_instance* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                         uintptr_t param3, uintptr_t, void* userData) {
        static_cast<CRecorder*>(userData)->Record(sender, code, param1, param2, param3);
    }

    // Returns a copy taken under the lock, so that a test can walk the events while callbacks go
    // on adding more.
    std::vector<CEvent> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Locks through Events(), so it must not be called with mutex_ held.
    size_t Count(uint32_t code) const {
        size_t n = 0;
        for (const CEvent& e : Events()) {
            n += e.code == code ? 1 : 0;
        }
        return n;
    }
    // Waits until the total since construction reaches count, not for that many new events; a
    // caller that wants new ones adds them to an earlier Count. It returns false when the total is
    // still short at the timeout.
    bool WaitForCount(uint32_t code, size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            // Counts in events_ directly because the wait already holds mutex_; calling Count here
            // would lock the same mutex twice.
            size_t n = 0;
            for (const CEvent& e : events_) {
                n += e.code == code ? 1 : 0;
            }
            return n >= count;
        });
    }

private:
    void Record(vemora_instance* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                uintptr_t param3) {
        CEvent e;
        e.sender = sender;
        e.code = code;
        e.param2 = param2;
        if (code == VEMORA_EVENT_VIDEO_FRAME) {
            e.frame = *reinterpret_cast<const vemora_video_frame_info*>(param1);
            e.pausedInside = vemora_is_paused(sender);
        } else if (code == VEMORA_EVENT_LOG) {
            e.text = reinterpret_cast<const wchar_t*>(param3);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CEvent> events_;
};

// Callers keep the result in a named string, since the c_str() they pass on would dangle once a
// temporary was gone.
std::wstring Clip(const char* name) {
    return test::Widen(test::MediaPath(name));
}

// Pulls audio every 20 ms until pred() holds or the time is up.
bool PullUntil(vemora_instance* file, const std::function<bool()>& pred,
               std::chrono::milliseconds limit) {
    // The condition is tested before the clock, so a condition that already holds gives true even
    // with the time used up. The wait can overrun the limit by about one 20 ms sleep.
    const auto end = std::chrono::steady_clock::now() + limit;
    uint8_t block[VEMORA_AUDIO_BLOCK_MAX];
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        uint32_t size = 0, rate = 0, channels = 0;
        vemora_get_audio_data(file, block, &size, &rate, &channels, 0, 0);
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(CApiCreate, ArgumentRules) {
    CRecorder recorder;
    const std::wstring path = Clip("h264_aac.mp4");
    struct Case {
        const char* name;
        uint32_t size;
        const wchar_t* path;
        vemora_callback callback;
        bool created;
    };
    // The claimed sizes lie on both sides of sizeof(vemora_create_params): one byte less is
    // refused, the exact size and 100 are accepted. 100 also stays within the 128-byte block
    // below.
    const Case cases[] = {
        {"short size", 8, path.c_str(), CRecorder::Callback, false},
        {"one byte short", sizeof(vemora_create_params) - 1, path.c_str(), CRecorder::Callback,
         false},
        {"exact size", sizeof(vemora_create_params), path.c_str(), CRecorder::Callback, true},
        {"longer block", 100, path.c_str(), CRecorder::Callback, true},
        {"null path", sizeof(vemora_create_params), nullptr, CRecorder::Callback, false},
        {"null callback", sizeof(vemora_create_params), path.c_str(), nullptr, false},
    };
    for (const Case& c : cases) {
        // A longer block is really longer: only its own fields are read.
        alignas(vemora_create_params) unsigned char block[128];
        // Fills the bytes behind the structure with non-zero values, so that a call reading past
        // its own fields would meet junk instead of harmless zeros.
        std::memset(block, 0xAB, sizeof block);
        vemora_create_params params{c.size, c.path, c.callback, &recorder};
        std::memcpy(block, &params, sizeof params);
        vemora_instance* file =
            vemora_create_ex(reinterpret_cast<const vemora_create_params*>(block));
        EXPECT_EQ(file != nullptr, c.created) << c.name;
        if (file != nullptr) {
            // Creating does not open: the instance reports closed until vemora_open.
            EXPECT_EQ(vemora_is_open(file), 0) << c.name;
        }
        // Also reached with null for the refused cases, so it relies on vemora_destroy accepting
        // null.
        vemora_destroy(file);
    }
    EXPECT_EQ(vemora_create_ex(nullptr), nullptr);
    EXPECT_EQ(vemora_create(nullptr, CRecorder::Callback, &recorder), nullptr);
    vemora_destroy(nullptr);
    // One recorder served all the cases, so this shows that creating and destroying without
    // opening sends no event.
    EXPECT_TRUE(recorder.Events().empty());
}

// vemora_create and vemora_create_ex keep the two creating rules: pictures
// for an audio-only file only from the second.
TEST(CApiCreate, PictureRuleOfEachCreatingCall) {
    struct Case {
        const char* name;
        bool ex;
        int pictureForAudio;
    };
    for (const Case& c : {Case{"vemora_create", false, 0}, Case{"vemora_create_ex", true, 1}}) {
        // A fresh recorder for each round, or pictures counted in one round would show up in the
        // next.
        CRecorder recorder;
        const std::wstring path = Clip("cover.mp3");
        vemora_create_params params{sizeof params, path.c_str(), CRecorder::Callback, &recorder};
        vemora_instance* file = c.ex ? vemora_create_ex(&params)
                                     : vemora_create(path.c_str(), CRecorder::Callback, &recorder);
        ASSERT_NE(file, nullptr) << c.name;
        ASSERT_EQ(vemora_open(file), 1) << c.name;
        EXPECT_EQ(vemora_is_audio_only(file), 1) << c.name;
        PullUntil(
            file, [&] { return recorder.Count(VEMORA_EVENT_STARTED) > 0; }, 5s);
        std::this_thread::sleep_for(700ms);  // longer than the 500 ms still-picture tick
        // Compared as yes or no: vemora_create must give no picture at all, vemora_create_ex at
        // least one.
        EXPECT_EQ(recorder.Count(VEMORA_EVENT_VIDEO_FRAME) > 0, c.pictureForAudio == 1) << c.name;
        vemora_destroy(file);
    }
}

// A clip played through the C interface: the callback carries the handle
// and the user pointer, the picture record is the engine's, and a pull
// hands over exactly one 20 ms block whatever *size held before.
TEST(CApiPlayback, CallbackPicturesAndAudio) {
    CRecorder recorder;
    const std::wstring path = Clip("h264_aac.mp4");
    vemora_instance* file = vemora_create(path.c_str(), CRecorder::Callback, &recorder);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(vemora_open(file), 1);
    EXPECT_EQ(vemora_is_open(file), 1);
    EXPECT_EQ(vemora_is_audio_only(file), 0);

    // Before any block: nothing is handed over, and the outputs keep what
    // the host had in them.
    uint8_t block[VEMORA_AUDIO_BLOCK_MAX];
    // 77 matches none of the values a real block brings (3528, 44100 and 2), so any write to an
    // output would show.
    uint32_t size = 77, rate = 77, channels = 77;
    vemora_pause(file);
    EXPECT_EQ(vemora_get_audio_data(file, block, &size, &rate, &channels, 0, 0), 0u);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(rate, 77u);
    EXPECT_EQ(channels, 77u);
    EXPECT_EQ(vemora_resume(file), 1);

    // size only receives: 0 on entry still gets a whole block.
    uint32_t bytes = 0;
    // At most 250 tries with 20 ms between them, about 5 seconds, for the first block to arrive.
    for (int i = 0; i < 250 && bytes == 0; ++i) {
        size = 0;
        bytes = vemora_get_audio_data(file, block, &size, &rate, &channels, 0, 0);
        if (bytes == 0) {
            std::this_thread::sleep_for(20ms);
        }
    }
    // 20 ms at 44100 Hz are 882 sample frames; times 2 channels and 2 bytes a sample that makes
    // 3528 bytes.
    EXPECT_EQ(bytes, 3528u);
    EXPECT_EQ(size, 3528u);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(channels, 2u);

    ASSERT_TRUE(PullUntil(
        file, [&] { return recorder.Count(VEMORA_EVENT_STARTED) > 0; }, 10s));
    // The decoded pictures are the clip's 320 x 240 (the black picture
    // before them is 640 x 480).
    auto decoded = [&] {
        size_t n = 0;
        for (const CEvent& e : recorder.Events()) {
            n +=
                e.code == VEMORA_EVENT_VIDEO_FRAME && e.frame.width == 320 && e.frame.height == 240;
        }
        return n;
    };
    ASSERT_TRUE(PullUntil(
        file, [&] { return decoded() > 10; }, 20s));
    // Inside the callback the host may ask the notifying instance: the
    // pictures re-sent while paused find it paused.
    vemora_pause(file);
    EXPECT_EQ(vemora_is_paused(file), 1);
    // Any log line satisfies this wait; the text of the pause line is checked further down.
    ASSERT_TRUE(recorder.WaitForCount(VEMORA_EVENT_LOG, 1, 5s));
    // A callback can ask vemora_is_paused before the pause and store its event only after this
    // count. With two more pictures awaited, the latest one is not that one, as long as pictures
    // arrive one after another.
    const size_t beforeResend = recorder.Count(VEMORA_EVENT_VIDEO_FRAME);
    ASSERT_TRUE(recorder.WaitForCount(VEMORA_EVENT_VIDEO_FRAME, beforeResend + 2, 5s));
    const std::vector<CEvent> sofar = recorder.Events();
    // Searches from the back because only the latest picture must have seen the pause; those
    // recorded during playback rightly hold 0.
    for (auto e = sofar.rbegin(); e != sofar.rend(); ++e) {
        if (e->code == VEMORA_EVENT_VIDEO_FRAME) {
            EXPECT_EQ(e->pausedInside, 1);
            break;
        }
    }
    vemora_close(file);
    EXPECT_EQ(vemora_is_open(file), 0);

    const std::vector<CEvent> events = recorder.Events();
    bool sawPauseLog = false;
    for (const CEvent& e : events) {
        EXPECT_EQ(e.sender, file) << "code " << e.code;
        if (e.code == VEMORA_EVENT_VIDEO_FRAME) {
            EXPECT_EQ(e.frame.format, static_cast<uint32_t>(VEMORA_FRAME_FORMAT_I420));
            EXPECT_NE(e.frame.data, nullptr);
            // I420 has a full-size brightness plane and two colour planes of a quarter size each:
            // 320 x 240 gives 115200 bytes, the 640 x 480 black picture 460800.
            EXPECT_EQ(e.frame.size, static_cast<uint32_t>(e.frame.width * e.frame.height * 3 / 2));
            EXPECT_NE(e.pausedInside, -1);
        }
        sawPauseLog = sawPauseLog || (e.code == VEMORA_EVENT_LOG && e.text == L"FFMediaFile Pause");
    }
    EXPECT_TRUE(sawPauseLog);

    // Nothing reaches the callback once vemora_destroy has returned.
    vemora_destroy(file);
    // Counted after the destroy has returned, so a late callback during the sleep would change the
    // number.
    const size_t after = recorder.Events().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.Events().size(), after);
}

// Without a callback an instance plays and never calls back.
TEST(CApiPlayback, NullCallbackPlaysSilently) {
    const std::wstring path = Clip("h264_aac.mp4");
    vemora_instance* file = vemora_create(path.c_str(), nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(vemora_open(file), 1);
    int got = 0;
    // The predicate pulls and counts blocks itself, while PullUntil pulls between its calls and
    // discards the result. The five blocks are therefore those seen by the predicate, not all that
    // were handed over.
    PullUntil(
        file,
        [&] {
            uint8_t block[VEMORA_AUDIO_BLOCK_MAX];
            uint32_t size = 0, rate = 0, channels = 0;
            got += vemora_get_audio_data(file, block, &size, &rate, &channels, 0, 0) > 0;
            return got >= 5;
        },
        10s);
    EXPECT_GE(got, 5);
    vemora_destroy(file);
}

TEST(CApiCommands, NumberedCommandsPassThrough) {
    CRecorder recorder;
    const std::wstring path = Clip("h264_aac.mp4");
    vemora_instance* file = vemora_create(path.c_str(), CRecorder::Callback, &recorder);
    ASSERT_EQ(vemora_open(file), 1);

    int64_t pos = -1, duration = -1;
    // The output pointers travel as integers in the first and third parameters.
    EXPECT_EQ(vemora_command(file, VEMORA_COMMAND_GET_POS_EX, reinterpret_cast<uintptr_t>(&pos), 0,
                             reinterpret_cast<uintptr_t>(&duration), 0),
              1);
    int64_t pos2 = -1, duration2 = -1;
    EXPECT_EQ(vemora_get_pos_ex(file, &pos2, &duration2), 1);
    // Only the durations are compared, since the position may move on between the two calls.
    EXPECT_EQ(duration, duration2);
    // Also makes sure that the 1500 ms set below lies inside the clip.
    EXPECT_GT(duration, 2000);

    // 102: the milliseconds as low and high 32 bits.
    EXPECT_EQ(vemora_command(file, VEMORA_COMMAND_SET_POS_EX, 1500, 0, 0, 0), 1);
    EXPECT_EQ(vemora_get_pos_ex(file, &pos, &duration), 1);
    EXPECT_EQ(pos, 1500);
    // The calls without _ex are checked against each other, 2 in and 2 out, and not against the
    // milliseconds of the _ex pair.
    EXPECT_EQ(vemora_set_pos(file, 2), 1);
    EXPECT_EQ(vemora_get_pos(file, &pos, &duration), 1);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(vemora_command(file, VEMORA_COMMAND_FLUSH_AUDIO, 0, 0, 0, 0), 1);
    EXPECT_EQ(vemora_command(file, 7, 0, 0, 0, 0), 0);
    // A null position output makes the call fail even though the duration pointer is valid.
    EXPECT_EQ(vemora_get_pos(file, nullptr, &duration), 0);
    vemora_flush_audio(file);
    EXPECT_EQ(vemora_init(file, 5), 1);
    vemora_destroy(file);
}

TEST(CApiMediaInfo, ProbeFillsTheRecord) {
    struct Case {
        const char* clip;
        int32_t result;
        uint32_t width;
        const char* video;
        const char* audio;
        uint32_t audioOnly;
    };
    // The cover picture of the mp3 counts as its video, 160 wide and png, and yet the file is
    // audio only. For the file that cannot be probed, 99 is the value audioOnly starts with, so it
    // must come back unchanged.
    const Case cases[] = {
        {"h264_aac.mp4", 1, 320, "h264", "aac", 0},
        {"cover.mp3", 1, 160, "png", "mp3float", 1},
        {"empty.mp4", 0, 0, "", "", 99},
    };
    for (const Case& c : cases) {
        const std::wstring path = Clip(c.clip);
        vemora_instance* file = vemora_create(path.c_str(), nullptr, nullptr);
        vemora_media_info info;
        // A pattern instead of zeros, so that a failed probe that cleared the record would be
        // noticed too.
        std::memset(&info, 0x5A, sizeof info);
        const vemora_media_info before = info;
        uint32_t audioOnly = 99;
        // The instance was created but not opened: the probe needs no vemora_open.
        EXPECT_EQ(vemora_get_media_info(file, 0, &audioOnly, &info), c.result) << c.clip;
        if (c.result == 1) {
            EXPECT_EQ(info.videoWidth, c.width) << c.clip;
            EXPECT_STREQ(info.videoCodecName, c.video) << c.clip;
            EXPECT_STREQ(info.audioCodecName, c.audio) << c.clip;
            EXPECT_GT(info.fileSize, 0) << c.clip;
        } else {
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.clip << ": record touched";
        }
        EXPECT_EQ(audioOnly, c.audioOnly) << c.clip;
        EXPECT_EQ(vemora_get_media_info(file, 0, nullptr, nullptr), 0) << c.clip;
        vemora_destroy(file);
    }
}

// A null handle is a clear "no": every call returns 0 and touches nothing.
TEST(CApiNullHandle, EveryCallReturnsZero) {
    // The sevens are markers: the outputs are valid memory, so a call that wrote to them despite
    // the null handle would be caught at the end.
    int64_t pos = 7, duration = 7;
    uint8_t block[VEMORA_AUDIO_BLOCK_MAX];
    uint32_t size = 7, rate = 7, channels = 7;
    vemora_media_info info{};
    EXPECT_EQ(vemora_init(nullptr, 0), 0);
    EXPECT_EQ(vemora_open(nullptr), 0);
    EXPECT_EQ(vemora_is_open(nullptr), 0);
    vemora_close(nullptr);
    vemora_pause(nullptr);
    EXPECT_EQ(vemora_is_paused(nullptr), 0);
    EXPECT_EQ(vemora_resume(nullptr), 0);
    EXPECT_EQ(vemora_get_pos(nullptr, &pos, &duration), 0);
    EXPECT_EQ(vemora_set_pos(nullptr, 1), 0);
    EXPECT_EQ(vemora_is_audio_only(nullptr), 0);
    EXPECT_EQ(vemora_get_audio_data(nullptr, block, &size, &rate, &channels, 0, 0), 0u);
    EXPECT_EQ(vemora_get_media_info(nullptr, 0, nullptr, &info), 0);
    EXPECT_EQ(vemora_command(nullptr, VEMORA_COMMAND_FLUSH_AUDIO, 0, 0, 0, 0), 0);
    vemora_flush_audio(nullptr);
    EXPECT_EQ(vemora_get_pos_ex(nullptr, &pos, &duration), 0);
    EXPECT_EQ(vemora_set_pos_ex(nullptr, 1), 0);
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(duration, 7);
    EXPECT_EQ(size, 7u);
}

// Null outputs of the audio pull take nothing and change nothing.
TEST(CApiPlayback, AudioPullWithNullOutputsTakesNothing) {
    const std::wstring path = Clip("h264_aac.mp4");
    vemora_instance* file = vemora_create(path.c_str(), nullptr, nullptr);
    ASSERT_EQ(vemora_open(file), 1);
    uint8_t block[VEMORA_AUDIO_BLOCK_MAX];
    uint32_t size = 7, rate = 7, channels = 7;
    // Without audio waiting, a result of 0 below could simply mean that there was nothing to take.
    std::this_thread::sleep_for(300ms);  // let audio queue up
    // Each call leaves out one output and passes the other three, so each pointer is shown to be
    // required on its own.
    EXPECT_EQ(vemora_get_audio_data(file, nullptr, &size, &rate, &channels, 0, 0), 0u);
    EXPECT_EQ(vemora_get_audio_data(file, block, nullptr, &rate, &channels, 0, 0), 0u);
    EXPECT_EQ(vemora_get_audio_data(file, block, &size, nullptr, &channels, 0, 0), 0u);
    EXPECT_EQ(vemora_get_audio_data(file, block, &size, &rate, nullptr, 0, 0), 0u);
    // The outputs that were passed must be untouched as well, so a refused pull leaves no partial
    // result.
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(rate, 7u);
    EXPECT_EQ(channels, 7u);
    vemora_destroy(file);
}

// Every log message of the process reaches one instance's callback; param2
// names the handle whose work logged it (its calls, its threads), as the C
// host holds it, and is null for a message of no instance.
TEST(CApiLog, EventLogNamesTheHandleThatLogged) {
    CRecorder recorder;
    vemora_instance* a = vemora_create(L"a.mp4", CRecorder::Callback, &recorder);
    vemora_instance* b = vemora_create(L"b.mp4", CRecorder::Callback, &recorder);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    vemora_pause(a);  // "FFMediaFile Pause"
    vemora_pause(b);
    Log(LogInfo, L"of no instance");
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 3u);
    const uintptr_t expected[] = {reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b),
                                  0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].code, static_cast<uint32_t>(VEMORA_EVENT_LOG));
        EXPECT_EQ(events[i].param2, expected[i]) << events[i].text.c_str();
        // Delivered through one instance, whichever logged.
        EXPECT_EQ(events[i].sender, events[0].sender);
    }
    EXPECT_EQ(events[0].text, L"FFMediaFile Pause");
    vemora_destroy(a);
    vemora_destroy(b);
}

// vemora_close, vemora_open and vemora_destroy called from inside the
// callback are refused: the handle stays whole and playing, the clock
// thread that made the callback goes on, and they work from outside.
TEST(CApiCallback, CloseOpenAndDestroyInsideTheCallbackAreRefused) {
    struct Host {
        std::atomic<int> pictures{0};
        std::atomic<bool> tried{false};
        std::atomic<int> openInside{-1};
        std::atomic<int> openAfterInside{-1};
        static void Callback(vemora_instance* sender, uint32_t code, uintptr_t, uintptr_t,
                             uintptr_t, uintptr_t, void* userData) {
            auto* host = static_cast<Host*>(userData);
            if (code != VEMORA_EVENT_VIDEO_FRAME) {
                return;
            }
            if (host->pictures.fetch_add(1) == 2 && !host->tried.exchange(true)) {
                vemora_close(sender);
                vemora_destroy(sender);
                host->openInside.store(vemora_open(sender));
                host->openAfterInside.store(vemora_is_open(sender));
            }
        }
    } host;
    const std::wstring path = Clip("h264_only.mp4");
    vemora_instance* file = vemora_create(path.c_str(), Host::Callback, &host);
    ASSERT_EQ(vemora_open(file), 1);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (host.pictures.load() < 20 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(host.pictures.load(), 20);
    EXPECT_EQ(host.openInside.load(), 0);
    EXPECT_EQ(host.openAfterInside.load(), 1);
    EXPECT_EQ(vemora_is_open(file), 1);
    vemora_close(file);
    EXPECT_EQ(vemora_is_open(file), 0);
    vemora_destroy(file);
}

}  // namespace
}  // namespace vemora
