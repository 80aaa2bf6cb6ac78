#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/InstanceRegistry.h"
#include "base/Thread.h"
#include "platform/Threads.h"

namespace vemora {
namespace {

using Clock = std::chrono::steady_clock;

// A worker whose behaviour each test chooses.
class TestWorker : public Thread {
public:
    enum class Mode { LoopUntilStop, ReturnAtOnce, IgnoreStop };

    explicit TestWorker(Mode mode) : mode_(mode) {}
    ~TestWorker() override { Stop(); }

    std::atomic<int> runs{0};
    std::atomic<bool> sawPaused{false};
    std::atomic<bool> running{false};
    // Set when Run returns; outlives the worker.
    std::atomic<bool>* runEnded = nullptr;

protected:
    uint32_t Run() override {
        runs.fetch_add(1);
        running.store(true);
        if (paused.load() != 0) {
            sawPaused.store(true);
        }
        switch (mode_) {
            case Mode::ReturnAtOnce:
                break;
            case Mode::LoopUntilStop:
                while (stopRequested.load() == 0) {
                    platform::SleepMs(2);
                }
                break;
            case Mode::IgnoreStop:
                for (;;) {
                    platform::SleepMs(10);
                }
        }
        running.store(false);
        if (runEnded != nullptr) {
            runEnded->store(true);
        }
        return 0;
    }

private:
    Mode mode_;
};

bool WaitUntil(const std::function<bool()>& pred, int ms = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (pred()) {
            return true;
        }
        platform::SleepMs(1);
    }
    return pred();
}

TEST(Thread, StartTwiceMakesOneThread) {
    TestWorker w(TestWorker::Mode::LoopUntilStop);
    EXPECT_EQ(w.Start(), 0);
    EXPECT_EQ(w.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return w.running.load(); }));
    EXPECT_EQ(w.Stop(), 0);
    EXPECT_EQ(w.runs.load(), 1);
    EXPECT_EQ(w.stopRequested.load(), 1);
    EXPECT_EQ(w.LastExitCode(), 0u);
}

TEST(Thread, StopNeverStartedReturnsAtOnce) {
    TestWorker w(TestWorker::Mode::LoopUntilStop);
    auto start = Clock::now();
    EXPECT_EQ(w.Stop(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(w.runs.load(), 0);
}

TEST(Thread, RunThatReturnsByItselfThenStopThenStartAgain) {
    TestWorker w(TestWorker::Mode::ReturnAtOnce);
    ASSERT_EQ(w.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return w.runs.load() == 1; }));
    // As far as the flags go the worker still runs: Start does nothing.
    EXPECT_EQ(w.Start(), 0);
    platform::SleepMs(20);
    EXPECT_EQ(w.runs.load(), 1);
    auto start = Clock::now();
    EXPECT_EQ(w.Stop(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    ASSERT_EQ(w.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return w.runs.load() == 2; }));
    w.Stop();
}

TEST(Thread, RunIgnoringStopIsTerminatedAfterTheBoundedWait) {
    TestWorker w(TestWorker::Mode::IgnoreStop);
    uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();
    ASSERT_EQ(w.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return w.running.load(); }));
    auto start = Clock::now();
    EXPECT_EQ(w.Stop(), 0);
    auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::milliseconds(9000));
    EXPECT_EQ(w.LastExitCode(), 0xFFFFFFFFu);
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore + 1);
    EXPECT_FALSE(w.HasThread());
}

// Busy in a loop of its own that never reaches a cancellation point (as a
// thread inside a long library computation is), ignoring stopRequested, until
// the test releases it; then it writes its own members once more and ends.
class SpinningWorker : public Thread {
public:
    std::atomic<bool> spinning{false};
    std::atomic<int> runs{0};
    uint64_t spins = 0;  // the thread's own, written after the release too

    static std::atomic<bool> release;
    static std::atomic<bool> ended;

protected:
    uint32_t Run() override {
        runs.fetch_add(1);
        spinning.store(true);
        while (!release.load(std::memory_order_relaxed)) {
            ++spins;
        }
        spins = 0;
        ended.store(true);
        return 0;
    }
};
std::atomic<bool> SpinningWorker::release{false};
std::atomic<bool> SpinningWorker::ended{false};

// Stands in for the instance that log messages reach.
class LogRecorder : public EventTarget {
public:
    void OnEvent(int32_t kind, intptr_t value, double) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.emplace_back(kind, reinterpret_cast<const wchar_t*>(value));
    }
    std::vector<std::pair<int32_t, std::wstring>> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int32_t, std::wstring>> lines;
};

// A thread that does not end even when ended by force is let go, and the
// object knows it: one level-1 line says so, it is counted, Start is refused
// (a second thread would share the object with the first), and the object
// can be kept for the process. The thread then runs on against it unharmed.
TEST(Thread, RunawayThreadIsReportedCountedAndItsObjectKept) {
    LogRecorder recorder;
    InstanceRegistry& registry = InstanceRegistry::Get();
    registry.Lock().LockExclusive();
    registry.Insert(&recorder, &recorder);
    registry.Lock().Unlock();

    auto* worker = new SpinningWorker();
    ASSERT_EQ(worker->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return worker->spinning.load(); }));
    const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();
    const uint32_t runawayBefore = platform::PlatformThread::RunawayThreads();
    const auto start = Clock::now();
    EXPECT_EQ(worker->Stop(), 0);
    const auto took = Clock::now() - start;
    // The bounded wait, then the forced end's own second.
    EXPECT_GE(took, std::chrono::milliseconds(5900));
    EXPECT_LT(took, std::chrono::milliseconds(12000));
    EXPECT_TRUE(worker->IsRunaway());
    EXPECT_FALSE(worker->HasThread());
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore + 1);
    EXPECT_EQ(platform::PlatformThread::RunawayThreads(), runawayBefore + 1);
    EXPECT_EQ(worker->Start(), -1);
    EXPECT_EQ(worker->runs.load(), 1);

    registry.Lock().LockExclusive();
    registry.Remove(&recorder);
    registry.Lock().Unlock();
    const auto lines = recorder.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 3);  // the error level's event kind
    EXPECT_EQ(lines[0].second.rfind(L"Thread::Stop:", 0), 0u) << lines[0].second.c_str();

    // What the owner does instead of deleting it.
    KeepForProcess(worker);
    SpinningWorker::release.store(true);
    EXPECT_TRUE(WaitUntil([] { return SpinningWorker::ended.load(); }));
}

// Asleep inside the host's code (a Notify), in a call that is a
// cancellation point, under a catch (...) that would swallow the unwinding of
// a cancelled thread (and abort the process) until the test releases it.
class WorkerInHostCode : public Thread {
public:
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> caught{false};
    std::atomic<bool> ended{false};

protected:
    uint32_t Run() override {
        {
            platform::HostCallScope host;
            inside.store(true);
            try {
                while (!release.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } catch (...) {
                caught.store(true);
            }
        }
        while (stopRequested.load() == 0) {
            Wait(10);
        }
        ended.store(true);
        return 0;
    }
};

// A thread inside the host's code is never cancelled: Stop gives up on it
// after the same bound (the wait and the grace), and keeps the object as a
// runaway; the host's code runs to its end undisturbed, and the thread then
// sees its stop and ends by itself.
TEST(Thread, ThreadInsideHostCodeIsGivenUpOnButNeverCancelled) {
    auto* worker = new WorkerInHostCode();
    ASSERT_EQ(worker->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return worker->inside.load(); }));
    EXPECT_FALSE(platform::HostCallScope::Inside());  // only the worker is
    const auto start = Clock::now();
    EXPECT_EQ(worker->Stop(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(9000));
    EXPECT_TRUE(worker->IsRunaway());
    EXPECT_FALSE(worker->ended.load());
    KeepForProcess(worker);
    worker->release.store(true);
    EXPECT_TRUE(WaitUntil([&] { return worker->ended.load(); }));
    EXPECT_FALSE(worker->caught.load());
}

// Deleting a worker whose thread runs ends Run by request (not by force)
// before the object's memory goes; a thread left running over freed memory
// would also show in the sanitizer builds.
TEST(Thread, DestroyWhileRunningStopsTheThreadFirst) {
    std::atomic<bool> runEnded{false};
    auto w = std::make_unique<TestWorker>(TestWorker::Mode::LoopUntilStop);
    w->runEnded = &runEnded;
    ASSERT_EQ(w->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return w->running.load(); }));
    const uint32_t forcedBefore = platform::PlatformThread::ForcedTerminations();
    w.reset();
    EXPECT_TRUE(runEnded.load()) << "Run was still going when the worker was deleted";
    EXPECT_EQ(platform::PlatformThread::ForcedTerminations(), forcedBefore);
}

TEST(Thread, StartClearsPaused) {
    TestWorker w(TestWorker::Mode::LoopUntilStop);
    ASSERT_EQ(w.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return w.running.load(); }));
    w.paused.store(1);
    w.Stop();
    EXPECT_EQ(w.paused.load(), 1);
    ASSERT_EQ(w.Start(), 0);
    EXPECT_EQ(w.paused.load(), 0);
    ASSERT_TRUE(WaitUntil([&] { return w.runs.load() == 2; }));
    EXPECT_FALSE(w.sawPaused.load());
    w.Stop();
}

}  // namespace
}  // namespace vemora
