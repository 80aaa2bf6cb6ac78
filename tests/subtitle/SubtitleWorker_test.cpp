// The subtitle worker on real files and a real thread: what it hands over and
// when, its back-pressure, seeks, its waits and its end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SubtitleTestFiles.h"
#include "platform/Threads.h"
#include "present/SubtitleOverlay.h"
#include "present/SubtitleRender.h"
#include "subtitle/Subtitle.h"
#include "subtitle/SubtitleInterface.h"
#include "support/RecordingSink.h"
#include "vemora/vemora.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Widen;
using test::WriteFile;

// Generous: a loaded two-core machine under a sanitizer renders slowly.
constexpr auto kArrivalTimeout = 20s;
// How long a test watches for something that must not happen.
constexpr auto kQuietPeriod = 400ms;
// The instance's limit: it takes an item while it holds at most five.
constexpr size_t kOverlayLimit = 6;
constexpr int32_t kMaxWidth = 640;
constexpr int32_t kFontHeight = 36;

// What arrived with one item.
struct Received {
    double pts = 0.0;
    uint32_t startDisplay = 0;
    uint32_t endDisplay = 0;
    unsigned numRects = 0;
    std::vector<uint8_t> draw;
    int width = 0;
    int height = 0;
    int colors = 0;
    bool hasPixels = false;
    bool onWorkerThread = false;
};

// The instance's side of SubtitleInterface: it holds what it is given, as the
// overlay list does, and takes more while it holds fewer than six. With
// consume set it releases each item at once, as a render tick that keeps up.
class RecordingReceiver : public SubtitleInterface {
public:
    explicit RecordingReceiver(bool consume) : consume_(consume) {}

    // Runs inside CanAcceptSubtitle on the worker thread, with the number of
    // the call (from 1), before the answer is given.
    std::function<void(int call)> onCanAccept;

    void OnSubtitle(SubtitleOverlay* raw) override {
        SubtitleOverlayPtr item(raw);
        Received r;
        r.pts = item->pts;
        r.startDisplay = item->sub.start_display_time;
        r.endDisplay = item->sub.end_display_time;
        r.numRects = item->sub.num_rects;
        r.draw.assign(std::begin(item->draw), std::end(item->draw));
        if (item->sub.num_rects > 0 && item->sub.rects != nullptr && item->sub.rects[0]) {
            const AVSubtitleRect* rect = item->sub.rects[0];
            r.width = rect->w;
            r.height = rect->h;
            r.colors = rect->nb_colors;
            r.hasPixels = rect->data[0] != nullptr && rect->data[1] != nullptr;
        }
        r.onWorkerThread = std::this_thread::get_id() != testThread_;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(r);
        if (!consume_) {
            held_.push_back(std::move(item));
        }
        changed_.notify_all();
    }

    bool CanAcceptSubtitle() override {
        int call = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            polls_.push_back(Clock::now());
            call = static_cast<int>(polls_.size());
        }
        if (onCanAccept) {
            onCanAccept(call);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size() < kOverlayLimit;
    }

    // Releases every held item, as a seek's flush does.
    void Drain() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.clear();
    }

    bool WaitForCount(size_t n, std::chrono::milliseconds timeout = kArrivalTimeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
    }

    std::vector<Received> Items() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::vector<double> Times() const {
        std::vector<double> times;
        for (const Received& r : Items()) {
            times.push_back(r.pts);
        }
        return times;
    }
    std::vector<Clock::time_point> Polls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return polls_;
    }

private:
    const bool consume_;
    const std::thread::id testThread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    std::vector<SubtitleOverlayPtr> held_;
    std::vector<Clock::time_point> polls_;
};

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kArrivalTimeout) {
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        platform::SleepMs(5);
    }
    return true;
}

std::string SrtTime(int32_t ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return text;
}

struct Timed {
    int32_t startMs;
    int32_t endMs;
    const char* text;
};

std::string Srt(const std::vector<Timed>& entries) {
    std::string file;
    int n = 1;
    for (const Timed& e : entries) {
        file += std::to_string(n++) + "\n" + SrtTime(e.startMs) + " --> " + SrtTime(e.endMs) +
                "\n" + e.text + "\n\n";
    }
    return file;
}

// count entries, one every 2 s from 1 s on, each shown for 1.5 s.
std::string EvenlySpacedSrt(int count) {
    std::vector<std::string> texts;
    std::vector<Timed> entries;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        texts.push_back("entry " + std::to_string(i));
    }
    for (int i = 0; i < count; ++i) {
        entries.push_back({1000 + 2000 * i, 2500 + 2000 * i, texts[i].c_str()});
    }
    return Srt(entries);
}
double EvenlySpacedStart(int index) {
    return (1000 + 2000 * index) / 1000.0;
}

// A started worker on dir/name holding bytes.
std::unique_ptr<Subtitle> StartWorker(const std::string& name, const std::string& bytes,
                                      SubtitleInterface* receiver, double startTimeSec = 0.0) {
    const std::string path = WriteFile(test::TestScratchDir(), name, bytes);
    auto worker = std::make_unique<Subtitle>(Widen(path));
    worker->SetSink(receiver);
    worker->Configure(kMaxWidth, kFontHeight, startTimeSec);
    EXPECT_EQ(worker->Start(), 0);
    return worker;
}

// --- Items: order, times and shape ------------------------------------------

constexpr char kSrtFile[] =
    "1\n00:00:01,000 --> 00:00:04,000\nFirst\n\n"
    "3\n00:00:09,000 --> 00:00:10,250\nThird\n\n"  // out of order in the file
    "2\n00:00:05,000 --> 00:00:06,500\nSecond\nline\n\n";

constexpr char kAssFile[] =
    "[Script Info]\nScriptType: v4.00+\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,First\n"
    "Dialogue: 0,0:00:09.00,0:00:10.25,Default,,0,0,0,,Third\n"
    "Dialogue: 0,0:00:05.00,0:00:06.50,Default,,0,0,0,,Second\\Nline\n";

constexpr char kSmiFile[] =
    "<SAMI>\n<BODY>\n"
    "<SYNC Start=1000><P Class=KRCC>First\n"
    "<SYNC Start=4000><P Class=KRCC>&nbsp;\n"
    "<SYNC Start=5000><P Class=KRCC>Second<br>line\n"
    "<SYNC Start=6500><P Class=KRCC>&nbsp;\n"
    "<SYNC Start=9000><P Class=KRCC>Third\n"
    "<SYNC Start=10250><P Class=KRCC>&nbsp;\n"
    "</BODY>\n</SAMI>\n";

struct FormatCase {
    const char* name;  // file name: the extension picks the parser
    const char* bytes;
    double startTimeSec;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name << " +" << c.startTimeSec;
}

class WorkerItems : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WorkerItems, ComeInStartOrderWithTheirTimes) {
    const FormatCase& c = GetParam();
    RecordingReceiver receiver(/*consume=*/true);
    auto worker = StartWorker(c.name, c.bytes, &receiver, c.startTimeSec);
    ASSERT_TRUE(receiver.WaitForCount(3));

    struct Expected {
        double pts;
        uint32_t durationMs;
        int lines;
    };
    const Expected expected[] = {{1.0, 3000, 1}, {5.0, 1500, 2}, {9.0, 1250, 1}};
    const std::vector<Received> items = receiver.Items();
    ASSERT_EQ(items.size(), 3u);
    for (size_t i = 0; i < items.size(); ++i) {
        const Received& r = items[i];
        // An item's time is its entry's start plus the container's start time.
        EXPECT_DOUBLE_EQ(r.pts, expected[i].pts + c.startTimeSec) << i;
        EXPECT_EQ(r.startDisplay, 0u) << i;
        EXPECT_EQ(r.endDisplay, expected[i].durationMs) << i;
        EXPECT_EQ(r.numRects, 1u) << i;
        EXPECT_EQ(r.draw, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0})) << i;
        EXPECT_TRUE(r.hasPixels) << i;
        // Transparent, white and the outline's black (with its edge levels).
        EXPECT_GE(r.colors, 3) << i;
        EXPECT_GT(r.width, 0) << i;
        EXPECT_LE(r.width, kMaxWidth) << i;
        EXPECT_EQ(r.height, expected[i].lines * kFontHeight + 2 * SubtitleOutlineWidth(kFontHeight))
            << i;
        EXPECT_TRUE(r.onWorkerThread) << i;
    }
    // Everything has gone out: the worker idles instead of ending.
    EXPECT_FALSE(worker->HasFinished());
    worker->Stop();
    EXPECT_TRUE(worker->HasFinished());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WorkerItems,
    ::testing::Values(FormatCase{"a.srt", kSrtFile, 0.0}, FormatCase{"a.ass", kAssFile, 0.0},
                      FormatCase{"a.ssa", kAssFile, 0.0}, FormatCase{"a.smi", kSmiFile, 0.0},
                      FormatCase{"b.srt", kSrtFile, 1.4}, FormatCase{"b.SMI", kSmiFile, 10.0}),
    [](const auto& info) {
        std::string name = info.param.name;
        name[1] = '_';
        return name + (info.param.startTimeSec > 0 ? "_offset" : "");
    });

TEST(WorkerItems, StartTimeThatIsNoPositiveNumberGivesNoOffset) {
    const double starts[] = {-1.5, std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::infinity()};
    for (double start : starts) {
        RecordingReceiver receiver(/*consume=*/true);
        auto worker = StartWorker("a.srt", Srt({{2000, 3000, "x"}}), &receiver, start);
        ASSERT_TRUE(receiver.WaitForCount(1)) << start;
        EXPECT_DOUBLE_EQ(receiver.Items()[0].pts, 2.0) << start;
    }
}

// Entries that give nothing to show are passed by; the others keep their order.
TEST(WorkerItems, SkipsEntriesWithoutADisplayWindow) {
    RecordingReceiver receiver(/*consume=*/true);
    auto worker = StartWorker("a.srt",
                              Srt({{1000, 2000, "shown"},
                                   {3000, 0, "ends at 0"},
                                   {5000, 4000, "ends before it starts"},
                                   {6000, 6000, "lasts 0 ms"},
                                   {7000, 8000, "shown too"}}),
                              &receiver);
    ASSERT_TRUE(receiver.WaitForCount(3));
    platform::SleepMs(std::chrono::duration_cast<std::chrono::milliseconds>(kQuietPeriod).count());
    EXPECT_EQ(receiver.Times(), (std::vector<double>{1.0, 6.0, 7.0}));
}

// The worker logs every rendered entry as "Subtilte  run ::  start duration".
TEST(WorkerItems, LogsEachRenderedEntry) {
    test::RecordingSink host;
    IMediaFile* instance = CreateInstance(L"log-target.mp4", &host);
    ASSERT_NE(instance, nullptr);
    {
        RecordingReceiver receiver(/*consume=*/true);
        auto worker = StartWorker("a.srt", Srt({{1000, 4000, "logged"}}), &receiver);
        ASSERT_TRUE(receiver.WaitForCount(1));
        worker->Stop();
    }
    bool found = false;
    for (const test::RecordedEvent& e : host.EventsWithCode(EventLog)) {
        if (e.text == L"Subtilte  run ::  1000 3000") {
            found = true;
            EXPECT_EQ(e.param1, 1u);  // the error level
        }
    }
    EXPECT_TRUE(found);
    DestroyInstance(instance);
}

// --- Back-pressure ------------------------------------------------------------

TEST(WorkerBackPressure, StopsAtSixAndPollsEveryFiftyMs) {
    RecordingReceiver receiver(/*consume=*/false);
    auto worker = StartWorker("a.srt", EvenlySpacedSrt(12), &receiver);
    ASSERT_TRUE(receiver.WaitForCount(kOverlayLimit));
    // Let it be refused a few times.
    const size_t pollsAtFull = receiver.Polls().size();
    ASSERT_TRUE(WaitUntil([&] { return receiver.Polls().size() >= pollsAtFull + 4; }));
    EXPECT_EQ(receiver.Items().size(), kOverlayLimit);

    // Each refusal is followed by a wait of 50 ms (more on a loaded machine,
    // never less).
    const std::vector<Clock::time_point> polls = receiver.Polls();
    for (size_t i = pollsAtFull + 1; i < polls.size(); ++i) {
        EXPECT_GE(polls[i] - polls[i - 1], 45ms) << i;
    }

    // Room again: it goes on with the next entries, in order.
    receiver.Drain();
    ASSERT_TRUE(receiver.WaitForCount(2 * kOverlayLimit));
    std::vector<double> expected;
    for (int i = 0; i < 12; ++i) {
        expected.push_back(EvenlySpacedStart(i));
    }
    EXPECT_EQ(receiver.Times(), expected);
}

// --- Seeks --------------------------------------------------------------------

// Twenty entries from 1 s to 39 s. A seek to 30 s lands on the entry the
// start-time bisection finds: the one at 29 s (index 14), the first probe
// within 10 s before the target.
TEST(WorkerSeek, HandsOverTheEntryFoundForTheTarget) {
    RecordingReceiver receiver(/*consume=*/false);
    auto worker = StartWorker("a.srt", EvenlySpacedSrt(20), &receiver);
    ASSERT_TRUE(receiver.WaitForCount(kOverlayLimit));

    // As the instance's SetPos does: the seek, then the flush of its list.
    worker->RequestSeek(30000);
    receiver.Drain();
    ASSERT_TRUE(receiver.WaitForCount(kOverlayLimit + 3));
    const std::vector<double> times = receiver.Times();
    EXPECT_EQ(
        std::vector<double>(times.begin() + kOverlayLimit, times.begin() + kOverlayLimit + 3),
        (std::vector<double>{EvenlySpacedStart(14), EvenlySpacedStart(15), EvenlySpacedStart(16)}));
}

TEST(WorkerSeek, ToZeroAfterTheLastEntryStartsAgain) {
    RecordingReceiver receiver(/*consume=*/true);
    auto worker = StartWorker("a.srt", EvenlySpacedSrt(3), &receiver);
    ASSERT_TRUE(receiver.WaitForCount(3));
    // Idle now: nothing more comes by itself.
    EXPECT_FALSE(receiver.WaitForCount(
        4, std::chrono::duration_cast<std::chrono::milliseconds>(kQuietPeriod)));

    worker->RequestSeek(0);
    ASSERT_TRUE(receiver.WaitForCount(6));
    const std::vector<double> once = {EvenlySpacedStart(0), EvenlySpacedStart(1),
                                      EvenlySpacedStart(2)};
    std::vector<double> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(receiver.Times(), twice);
}

// A seek that arrives after the worker took an entry and before it hands the
// item over: that item was made for the old position and is dropped. The
// entries the bisection finds before the target that have ended by then are
// skipped: the entry current at the target comes next.
TEST(WorkerSeek, DuringRenderingDropsThatItem) {
    RecordingReceiver receiver(/*consume=*/true);
    Subtitle* seeker = nullptr;
    // The third question comes right before the third entry is rendered.
    receiver.onCanAccept = [&seeker](int call) {
        if (call == 3) {
            // Ten entries from 1 s to 19 s: the bisection finds 13 s (index 6).
            seeker->RequestSeek(19000);
        }
    };
    const std::string path = WriteFile(test::TestScratchDir(), "a.srt", EvenlySpacedSrt(10));
    Subtitle worker(Widen(path));
    seeker = &worker;
    worker.SetSink(&receiver);
    worker.Configure(kMaxWidth, kFontHeight, 0.0);
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(receiver.WaitForCount(3));
    EXPECT_FALSE(receiver.WaitForCount(
        4, std::chrono::duration_cast<std::chrono::milliseconds>(kQuietPeriod)));
    // Entries 6 to 8 (13 s to 18.5 s) ended before 19 s.
    EXPECT_EQ(receiver.Times(), (std::vector<double>{EvenlySpacedStart(0), EvenlySpacedStart(1),
                                                     EvenlySpacedStart(9)}));
    EXPECT_TRUE(worker.SeekSettled());
}

// A seek before presentation begins is acted on when it does.
TEST(WorkerSeek, BeforeStartIsActedOnWhenPresentationBegins) {
    RecordingReceiver receiver(/*consume=*/true);
    const std::string path = WriteFile(test::TestScratchDir(), "a.srt", EvenlySpacedSrt(10));
    Subtitle worker(Widen(path));
    worker.SetSink(&receiver);
    worker.Configure(kMaxWidth, kFontHeight, 0.0);
    worker.RequestSeek(19000);
    EXPECT_FALSE(worker.SeekSettled());
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(receiver.WaitForCount(1));
    EXPECT_EQ(receiver.Times()[0], EvenlySpacedStart(9));
    ASSERT_TRUE(WaitUntil([&] { return worker.SeekSettled(); }));
}

// Seeks into the middle of a dense file: the first item is the entry current
// at the target (or, between entries, the next one), and the worker reports
// the seek settled once that entry is out, before it waits for room.
TEST(WorkerSeek, FirstItemIsTheEntryCurrentAtTheTarget) {
    std::vector<std::string> texts;
    std::vector<Timed> entries;
    for (int i = 0; i < 200; ++i) {
        texts.push_back("line " + std::to_string(i));
    }
    for (int i = 0; i < 200; ++i) {
        entries.push_back({200 * i, 200 * i + 150, texts[i].c_str()});  // every 200 ms
    }
    const struct {
        int32_t target;
        double first;  // seconds
    } cases[] = {{25010, 25.0}, {25170, 25.2}, {31900, 31.8}, {31999, 32.0}, {0, 0.0}};
    RecordingReceiver receiver(/*consume=*/false);
    auto worker = StartWorker("dense.srt", Srt(entries), &receiver);
    ASSERT_TRUE(receiver.WaitForCount(kOverlayLimit));
    for (const auto& c : cases) {
        // The list is full: the worker waits for room when the seek comes,
        // and the instance's flush makes room.
        ASSERT_TRUE(WaitUntil([&] { return worker->SeekSettled(); })) << c.target;
        const size_t mark = receiver.Items().size();
        worker->RequestSeek(c.target);
        receiver.Drain();
        ASSERT_TRUE(receiver.WaitForCount(mark + 1)) << c.target;
        EXPECT_DOUBLE_EQ(receiver.Times()[mark], c.first) << c.target;
        ASSERT_TRUE(WaitUntil([&] { return worker->SeekSettled(); })) << c.target;
    }
}

// --- Waits and the end ----------------------------------------------------------

struct StopCase {
    const char* name;
    bool consume;  // true: waits at the end; false: waits for room
    size_t arrivals;
};

TEST(WorkerStop, EndsPromptlyWhileWaiting) {
    const StopCase cases[] = {{"waiting at the end", true, 3},
                              {"waiting for room", false, kOverlayLimit}};
    for (const StopCase& c : cases) {
        RecordingReceiver receiver(c.consume);
        auto worker = StartWorker("a.srt", EvenlySpacedSrt(c.consume ? 3 : 10), &receiver);
        ASSERT_TRUE(receiver.WaitForCount(c.arrivals)) << c.name;
        const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();
        const auto begin = Clock::now();
        worker->Stop();
        // One wait at most: well inside Stop's own 5 s limit.
        EXPECT_LT(Clock::now() - begin, 3s) << c.name;
        EXPECT_TRUE(worker->HasFinished()) << c.name;
        EXPECT_EQ(worker->LastExitCode(), 0u) << c.name;
        EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore) << c.name;
    }
}

// Stop cuts the worker's wait short instead of waiting it out: stopped just
// after it began its 100 ms wait at the end, the worker is gone long before
// that wait would have run out.
TEST(WorkerStop, StopCutsTheWaitShort) {
    RecordingReceiver receiver(/*consume=*/true);
    auto worker = StartWorker("a.srt", EvenlySpacedSrt(2), &receiver);
    ASSERT_TRUE(receiver.WaitForCount(2));
    platform::SleepMs(5);  // the worker now waits its 100 ms
    const auto begin = Clock::now();
    worker->Stop();
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(Subtitle::kIdleWaitMs * 6 / 10));
    EXPECT_TRUE(worker->HasFinished());
}

TEST(WorkerStop, FileWithoutEntriesEndsTheWorker) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.srt", ""},
        {"blank.ass", "[Events]\nFormat: Layer, Start, End, Text\n"},
        {"only-clear-lines.srt", Srt({{1000, 2000, ""}})},
        {"unknown.txt", Srt({{1000, 2000, "not a subtitle extension"}})},
        {"ends-in-dot.", Srt({{1000, 2000, "no extension"}})},
    };
    for (const auto& c : cases) {
        RecordingReceiver receiver(/*consume=*/true);
        auto worker = StartWorker(c.name, c.bytes, &receiver);
        ASSERT_TRUE(WaitUntil([&] { return worker->HasFinished(); })) << c.name;
        // Seeks have nothing to act on.
        worker->RequestSeek(0);
        platform::SleepMs(50);
        EXPECT_TRUE(receiver.Items().empty()) << c.name;
        EXPECT_TRUE(receiver.Polls().empty()) << c.name;
        EXPECT_EQ(worker->LastExitCode(), 0u) << c.name;
    }
}

TEST(WorkerStop, MissingFileEndsTheWorker) {
    RecordingReceiver receiver(/*consume=*/true);
    Subtitle worker(Widen(test::TestScratchDir() + "/missing.srt"));
    worker.SetSink(&receiver);
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return worker.HasFinished(); }));
    EXPECT_TRUE(receiver.Items().empty());
}

// Without a receiver every item is made and dropped; the worker then idles.
TEST(WorkerStop, WithoutReceiverDropsItemsAndStops) {
    auto worker = StartWorker("a.srt", EvenlySpacedSrt(8), nullptr);
    platform::SleepMs(100);
    EXPECT_FALSE(worker->HasFinished());
    worker->Stop();
    EXPECT_TRUE(worker->HasFinished());
}

TEST(WorkerStop, DestroyingARunningWorkerStopsIt) {
    RecordingReceiver receiver(/*consume=*/false);
    auto worker = StartWorker("a.srt", EvenlySpacedSrt(10), &receiver);
    ASSERT_TRUE(receiver.WaitForCount(kOverlayLimit));
    const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();
    worker.reset();
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore);
}

}  // namespace
}  // namespace vemora
