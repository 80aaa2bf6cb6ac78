// Hosts that err: bad arguments to the exports, a Notify that throws, the
// calls the header forbids inside Notify (refused, never carried out on the
// notifying thread), and a Notify that does not return for a long time (the
// engine's calls keep their bound, the thread inside the host's code is never
// cancelled, and whatever it may still touch is kept). Real clips, real
// engine threads; the host side is a recording sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/CFFmpegMediaFile.h"
#include "base/InstanceRegistry.h"
#include "base/Log.h"
#include "platform/Threads.h"
#include "support/Paths.h"
#include "support/RecordingSink.h"
#include "vemora/vemora.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RecordedEvent;
using test::RecordingSink;

// Generous: a loaded two-core machine under a sanitizer.
constexpr auto kTimeout = 60s;
// What Close and DestroyInstance may take with a thread stuck in the host's
// Notify: the bounded wait (5 s) and the forced end's grace (1 s), plus a
// margin for a loaded machine; far below the 12 s the host stays stuck.
constexpr double kStuckCallLimitMs = 9000.0;
constexpr auto kStuckFor = 12s;

const std::wstring kRefusedSuffix = L"called from inside Notify; refused";

std::wstring Clip(const char* name) {
    return test::Widen(test::MediaPath(name));
}

size_t RegistrySize() {
    InstanceRegistry& registry = InstanceRegistry::Get();
    registry.Lock().LockShared();
    const size_t n = registry.Size();
    registry.Lock().Unlock();
    return n;
}

// Polls pred until it holds or timeout passes; for flags that change without
// a notification.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool LoggedError(const RecordingSink& sink, const std::wstring& text) {
    for (const RecordedEvent& e : sink.EventsWithCode(EventLog)) {
        if (e.param1 == LogError && e.text.find(text) != std::wstring::npos) {
            return true;
        }
    }
    return false;
}

size_t CountLogs(const std::vector<RecordedEvent>& events, const std::wstring& text) {
    size_t n = 0;
    for (const RecordedEvent& e : events) {
        n += e.code == EventLog && e.text.find(text) != std::wstring::npos ? 1 : 0;
    }
    return n;
}

// --- Bad arguments and exceptions ---

// A null path used to throw std::logic_error out of CreateInstance; every
// creating call with an argument it cannot take gives null, creates nothing,
// and throws nothing.
TEST(HostErrors, CreationWithArgumentsItCannotTakeGivesNull) {
    RecordingSink sink;
    const CreateParams nullPath{sizeof(CreateParams), nullptr, &sink};
    struct Case {
        const char* name;
        std::function<IMediaFile*()> create;
    };
    const Case cases[] = {
        {"CreateInstance null path", [&] { return CreateInstance(nullptr, &sink); }},
        {"CreateInstance null path, null sink", [] { return CreateInstance(nullptr, nullptr); }},
        {"CreateInstanceEx null path", [&] { return CreateInstanceEx(&nullPath); }},
    };
    const size_t before = RegistrySize();
    for (const Case& c : cases) {
        IMediaFile* made = nullptr;
        EXPECT_NO_THROW(made = c.create()) << c.name;
        EXPECT_EQ(made, nullptr) << c.name;
        EXPECT_EQ(RegistrySize(), before) << c.name;
    }
}

// A host whose Notify throws: the exception stops at the engine's side of
// the call (one line at level 1 says so), the clock thread plays on, and
// the instance closes and goes as usual.
TEST(HostErrors, ExceptionOutOfNotifyStaysInTheEngineAndPlaybackGoesOn) {
    RecordingSink sink;
    std::atomic<int> thrown{0};
    sink.onEvent = [&](const RecordedEvent& e) {
        if (e.code == EventVideoFrame && thrown.load() < 3) {
            thrown.fetch_add(1);
            throw std::runtime_error("host failure");
        }
    };
    IMediaFile* file = CreateInstance(Clip("h264_only.mp4").c_str(), &sink);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Open(), 1);
    EXPECT_TRUE(sink.WaitForCount(EventVideoFrame, 10, kTimeout));
    EXPECT_EQ(thrown.load(), 3);
    EXPECT_TRUE(LoggedError(sink, L"the host's Notify: failed: host failure"));
    file->Close();
    sink.onEvent = nullptr;
    DestroyInstance(file);
}

// --- Calls the header forbids inside Notify ---

// Each forbidden call, made by the host from inside a notification (a
// picture on the clock thread, or a log message on the host's own thread),
// is refused: it does nothing, gives its failure result, logs one line, and
// the notifying thread is never ended under the host (a host's catch (...)
// around the call sees nothing). Playback goes on, and the same call made
// from outside afterwards works.
struct ForbiddenCall {
    const char* name;
    const wchar_t* logged;  // the refused call's name in its log line
    uint32_t insideOf;      // EventVideoFrame or EventLog
    // Makes the call; true when its result is the refusal's.
    std::function<bool(IMediaFile* self, IMediaFile* other)> call;
};

const ForbiddenCall kForbiddenCalls[] = {
    {"OpenInsidePicture", L"Open", EventVideoFrame,
     [](IMediaFile* self, IMediaFile*) { return self->Open() == 0; }},
    {"CloseInsidePicture", L"Close", EventVideoFrame,
     [](IMediaFile* self, IMediaFile*) {
         self->Close();
         return self->IsOpen() == 1;
     }},
    {"DestroyItselfInsidePicture", L"DestroyInstance", EventVideoFrame,
     [](IMediaFile* self, IMediaFile*) {
         DestroyInstance(self);
         return self->IsOpen() == 1;
     }},
    {"DestroyAnotherInsidePicture", L"DestroyInstance", EventVideoFrame,
     [](IMediaFile*, IMediaFile* other) {
         DestroyInstance(other);
         return other->IsOpen() == 0;  // still there, never opened
     }},
    {"CreateInsidePicture", L"CreateInstance", EventVideoFrame,
     [](IMediaFile*, IMediaFile*) { return CreateInstance(L"other.mp4", nullptr) == nullptr; }},
    {"SelectSubtitlesInsidePicture", L"Command 108", EventVideoFrame,
     [](IMediaFile* self, IMediaFile*) {
         return self->Command(CommandSelectSubtitles, 0, 0, 0, 0) == 1;
     }},
    {"CloseInsideLog", L"Close", EventLog,
     [](IMediaFile* self, IMediaFile*) {
         self->Close();
         return self->IsOpen() == 1;
     }},
    {"DestroyItselfInsideLog", L"DestroyInstance", EventLog,
     [](IMediaFile* self, IMediaFile*) {
         DestroyInstance(self);
         return self->IsOpen() == 1;
     }},
};

void PrintTo(const ForbiddenCall& c, std::ostream* os) {
    *os << c.name;
}

class ForbiddenInsideNotify : public ::testing::TestWithParam<ForbiddenCall> {};

TEST_P(ForbiddenInsideNotify, IsRefusedAndTheNotifyingThreadGoesOn) {
    const ForbiddenCall& c = GetParam();
    RecordingSink sink;
    IMediaFile* file = CreateInstance(Clip("h264_only.mp4").c_str(), &sink);
    IMediaFile* other = CreateInstance(L"other.mp4", &sink);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(other, nullptr);
    // Set before playback starts (the engine's threads read it), armed later.
    std::atomic<bool> armed{false}, made{false}, refusedResult{false}, caught{false},
        returned{false};
    sink.onEvent = [&](const RecordedEvent& e) {
        // A log message comes through whichever instance has the lower address.
        if (!armed.load() || e.code != c.insideOf ||
            (e.code == EventVideoFrame && e.sender != file) || made.exchange(true)) {
            return;
        }
        try {
            refusedResult.store(c.call(file, other));
        } catch (...) {
            caught.store(true);  // what a host's catch (...) would swallow
        }
        returned.store(true);
    };
    ASSERT_EQ(file->Open(), 1);
    ASSERT_TRUE(sink.WaitForCount(EventVideoFrame, 2, kTimeout));
    const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();
    const size_t picturesBefore = sink.Count(EventVideoFrame);
    armed.store(true);
    if (c.insideOf == EventLog) {
        file->Pause();  // "FFMediaFile Pause", on this thread
        file->Resume();
    }
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }, kTimeout));
    EXPECT_TRUE(refusedResult.load());
    EXPECT_FALSE(caught.load());
    // Pictures keep coming from the same clock thread.
    EXPECT_TRUE(sink.WaitForCount(EventVideoFrame, picturesBefore + 10, kTimeout));
    EXPECT_EQ(file->IsOpen(), 1);
    const std::wstring line = std::wstring(c.logged) + L": " + kRefusedSuffix;
    EXPECT_TRUE(
        sink.WaitFor([&](const auto& events) { return CountLogs(events, line) == 1; }, kTimeout))
        << "one line: " << std::string(line.begin(), line.end());
    EXPECT_TRUE(LoggedError(sink, line));

    // Outside Notify the same calls work, promptly: nothing was ended by force.
    file->Close();
    EXPECT_EQ(file->IsOpen(), 0);
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore);
    sink.onEvent = nullptr;
    DestroyInstance(other);
    DestroyInstance(file);
}

INSTANTIATE_TEST_SUITE_P(HostErrors, ForbiddenInsideNotify, ::testing::ValuesIn(kForbiddenCalls),
                         [](const ::testing::TestParamInfo<ForbiddenCall>& info) {
                             return std::string(info.param.name);
                         });

// --- A Notify that does not return for a long time ---

// A host that gets stuck in its first picture for kStuckFor: asleep in a
// cancellation point, inside a catch (...) that would swallow the unwinding
// of a cancelled thread (and so abort the process). Records whether the
// catch ever ran and when the Notify returned.
class SlowHost : public RecordingSink {
public:
    std::atomic<bool> getStuck{false};
    std::atomic<bool> stuck{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> caught{false};

    int32_t Notify(IMediaFile* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                   uintptr_t param3, uintptr_t param4) override {
        RecordingSink::Notify(sender, code, param1, param2, param3, param4);
        if (code == EventVideoFrame && getStuck.load() && !stuck.exchange(true)) {
            const Clock::time_point until = Clock::now() + kStuckFor;
            try {
                while (!release.load() && Clock::now() < until) {
                    std::this_thread::sleep_for(1ms);
                }
            } catch (...) {
                caught.store(true);
            }
            returned.store(true);
        }
        return 0;
    }
};

struct StuckCase {
    const char* name;
    int instances;       // 1, or 2: the stuck one and another
    bool stuckIsLowest;  // with 2: log messages go through the stuck one
    bool destroy;        // DestroyInstance, else Close
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.name;
}

class StuckNotify : public ::testing::TestWithParam<StuckCase> {};

// The call returns within the bound while the host is still inside Notify;
// the thread in there is not cancelled (the host's catch never runs) and
// comes back when the host returns; the message that says the thread was
// given up on reaches the lowest instance's host: at once when that host is
// free, with the next message when it is the stuck one.
TEST_P(StuckNotify, CloseAndDestroyKeepTheirBoundAndNeverCancelTheHost) {
    const StuckCase& c = GetParam();
    SlowHost hosts[2];
    IMediaFile* files[2] = {nullptr, nullptr};
    for (int i = 0; i < c.instances; ++i) {
        files[i] = CreateInstance(Clip("h264_only.mp4").c_str(), &hosts[i]);
        ASSERT_NE(files[i], nullptr);
    }
    // The order of addresses decides which host hears the log messages.
    const int lowest = c.instances == 2 && files[1] < files[0] ? 1 : 0;
    const int stuckIndex = c.stuckIsLowest ? lowest : 1 - lowest;
    SlowHost& stuckHost = hosts[stuckIndex];
    IMediaFile* stuckFile = files[stuckIndex];
    IMediaFile* otherFile = c.instances == 2 ? files[1 - stuckIndex] : nullptr;
    SlowHost& logHost = hosts[lowest];
    stuckHost.getStuck.store(true);
    ASSERT_EQ(stuckFile->Open(), 1);
    ASSERT_TRUE(WaitUntil([&] { return stuckHost.stuck.load(); }, kTimeout));

    const Clock::time_point start = Clock::now();
    if (c.destroy) {
        DestroyInstance(stuckFile);  // kept, not freed: its clock thread is in the host
    } else {
        stuckFile->Close();
    }
    const double took = MsSince(start);
    const bool stillInside = !stuckHost.returned.load();
    EXPECT_LT(took, kStuckCallLimitMs);
    EXPECT_TRUE(stillInside) << "the call waited for the host";

    stuckHost.release.store(true);
    EXPECT_TRUE(WaitUntil([&] { return stuckHost.returned.load(); }, kTimeout));
    EXPECT_FALSE(stuckHost.caught.load()) << "the thread inside the host's code was cancelled";

    const std::wstring givenUp = L"CVideoModel::Stop:";
    if (c.destroy && &logHost == &stuckHost) {
        // The instance that heard the messages is gone with its sink: a
        // message held for it now goes nowhere, and nothing is left to test.
    } else {
        Log(LogInfo, L"after the host returned");
        EXPECT_TRUE(logHost.WaitFor(
            [&](const auto& events) { return CountLogs(events, givenUp) == 1; }, kTimeout));
    }
    if (!c.destroy) {
        // The instance keeps what its given-up thread used: it opens no more.
        EXPECT_EQ(stuckFile->Open(), 0);
        DestroyInstance(stuckFile);
    }
    if (otherFile != nullptr) {
        DestroyInstance(otherFile);
    }
}

const StuckCase kStuckCases[] = {
    {"OneInstanceDestroy", 1, true, true},
    {"OneInstanceClose", 1, true, false},
    {"StuckOneHearsTheLogsClose", 2, true, false},
    {"OtherOneHearsTheLogsDestroy", 2, false, true},
};

INSTANTIATE_TEST_SUITE_P(HostErrors, StuckNotify, ::testing::ValuesIn(kStuckCases),
                         [](const ::testing::TestParamInfo<StuckCase>& info) {
                             return std::string(info.param.name);
                         });

// A log delivery stuck in the host's EventLog: the destruction of the
// instance it is delivered through returns within the bound, while the
// delivery is still in it, and keeps that instance (the delivery comes back
// to it once the host returns). See also Logging.CreationDoesNotWait...
TEST(HostErrors, DestroyingTheInstanceOfAStuckDeliveryKeepsItsBound) {
    RecordingSink sink;
    IMediaFile* heard = CreateInstance(L"heard.mp4", &sink);
    std::atomic<bool> inside{false}, release{false};
    sink.onEvent = [&](const RecordedEvent& e) {
        if (e.code != EventLog || inside.exchange(true)) {
            return;
        }
        const Clock::time_point until = Clock::now() + kStuckFor;
        while (!release.load() && Clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
    };
    std::thread logger([] { Log(LogInfo, L"slow delivery"); });
    while (!inside.load()) {
        std::this_thread::yield();
    }
    const Clock::time_point start = Clock::now();
    DestroyInstance(heard);
    EXPECT_LT(MsSince(start), kStuckCallLimitMs);
    release.store(true);
    logger.join();
    sink.onEvent = nullptr;
}

}  // namespace
}  // namespace vemora
