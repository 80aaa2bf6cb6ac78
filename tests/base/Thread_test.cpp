#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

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

TEST(Thread, DestroyWhileRunningStopsTheThreadFirst) {
    auto w = std::make_unique<TestWorker>(TestWorker::Mode::LoopUntilStop);
    ASSERT_EQ(w->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return w->running.load(); }));
    w.reset();  // must not leave a thread running over freed memory (ASan would see it)
    SUCCEED();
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
