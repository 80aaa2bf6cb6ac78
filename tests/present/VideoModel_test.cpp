/*
 * Drives a CVideoModel through real threads and wall-clock time, with a recorder standing in as
 * its renderer. Each test attaches the recorder, starts the clock, polls the tick count until
 * enough ticks have arrived, and then stops the clock. The recorder's fields are shared between
 * the clock's thread and the test thread, so they are read under its mutex while the clock runs
 * and may be read directly once Stop has returned. The recorder is declared after the clock and so
 * destroyed before it, which means Stop has to come before the end of each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Threads.h"
#include "present/VideoModel.h"

namespace vemora {
namespace {

using Clock = std::chrono::steady_clock;

// Records each tick: when, on which thread, and what the buffer held.
class TickRecorder : public VideoModelInterface {
public:
    uint32_t OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                      int32_t* height) override {
        std::lock_guard<std::mutex> lock(mutex);
        ticks.push_back(Clock::now());
        threads.insert(std::this_thread::get_id());
        // The scan covers just the first tick that has a buffer. With a null buffer checkZero
        // stays set, so the check waits for a later tick.
        if (checkZero && *buffer != nullptr) {
            for (uint32_t i = 0; i < *bufferSize; ++i) {
                if ((*buffer)[i] != 0) {
                    sawNonZero = true;
                    break;
                }
            }
            checkZero = false;
        }
        return 0;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return ticks.size();
    }

    std::mutex mutex;
    std::vector<Clock::time_point> ticks;
    std::set<std::thread::id> threads;
    bool checkZero = true;
    bool sawNonZero = false;
};

TEST(CVideoModel, OneThreadOnlyAndStopsCleanly) {
    CVideoModel clock;
    TickRecorder recorder;
    clock.SetRenderer(&recorder);
    EXPECT_EQ(clock.Stop(), 0);  // stopped clock: returns at once
    ASSERT_EQ(clock.Start(), 0);
    // Starting a running clock must succeed without adding a second thread; the thread set checked
    // below would then hold two ids.
    EXPECT_EQ(clock.Start(), 0);
    EXPECT_TRUE(clock.IsRunning());
    while (recorder.Count() < 10) {
        platform::SleepMs(5);
    }
    EXPECT_EQ(clock.Stop(), 0);
    EXPECT_FALSE(clock.IsRunning());
    EXPECT_EQ(clock.LastExitCode(), 0u);
    EXPECT_EQ(recorder.threads.size(), 1u);
    EXPECT_EQ(recorder.threads.count(std::this_thread::get_id()), 0u);
    size_t after = recorder.Count();
    // Long enough for a surviving thread to tick again and raise the count.
    platform::SleepMs(50);
    EXPECT_EQ(recorder.Count(), after);
}

// A clock that sleeps long between ticks (a paused file sleeps 500 ms) is
// not waited out by Stop: Close of a paused instance comes back at once.
TEST(CVideoModel, StopCutsALongSleepShort) {
    constexpr int32_t kLongIntervalMs = 4000;
    CVideoModel clock;
    TickRecorder recorder;
    clock.SetRenderer(&recorder);
    clock.interval.store(kLongIntervalMs);
    ASSERT_EQ(clock.Start(), 0);
    // Gives the new thread time to enter its 4000 ms sleep, so nearly all of it remains when Stop
    // is called.
    platform::SleepMs(50);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(clock.Stop(), 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_LT(ms, 1000.0);
    EXPECT_EQ(clock.LastExitCode(), 0u);  // it ended on its own, not by force
    EXPECT_EQ(recorder.Count(), 0u);      // and without a tick after the stop

    // Started again, it sleeps its interval again (the stop's wake-up is spent).
    clock.interval.store(CVideoModel::kIdleIntervalMs);
    const Clock::time_point restart = Clock::now();
    ASSERT_EQ(clock.Start(), 0);
    while (recorder.Count() < 1) {
        platform::SleepMs(5);
    }
    Clock::time_point firstTick;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        // The first run left no ticks, so index 0 belongs to this second run.
        firstTick = recorder.ticks[0];
    }
    const double firstTickMs =
        std::chrono::duration<double, std::milli>(firstTick - restart).count();
    EXPECT_GE(firstTickMs, CVideoModel::kIdleIntervalMs - 50.0);
    clock.Stop();
}

TEST(CVideoModel, ResizeBufferSizesAndStartZeroes) {
    CVideoModel clock;
    clock.ResizeBuffer(640, 480);
    EXPECT_EQ(clock.bufferSize, 462481u);
    EXPECT_EQ(clock.width, 640);
    EXPECT_EQ(clock.height, 480);
    ASSERT_NE(clock.buffer, nullptr);
    // Fills the buffer with a non-zero pattern, so the recorder sees zeroes only if Start clears
    // it.
    std::memset(clock.buffer, 0x5A, clock.bufferSize);

    uint8_t* before = clock.buffer;
    // A zero or negative dimension must leave the existing buffer and its size untouched.
    clock.ResizeBuffer(0, 480);
    clock.ResizeBuffer(640, -1);
    EXPECT_EQ(clock.buffer, before);
    EXPECT_EQ(clock.bufferSize, 462481u);

    TickRecorder recorder;
    clock.SetRenderer(&recorder);
    ASSERT_EQ(clock.Start(), 0);
    while (recorder.Count() < 1) {
        platform::SleepMs(2);
    }
    clock.Stop();
    EXPECT_FALSE(recorder.sawNonZero);
    clock.FreeBuffer();
    EXPECT_EQ(clock.buffer, nullptr);
    EXPECT_EQ(clock.bufferSize, 0u);
    // Freeing twice must be harmless.
    clock.FreeBuffer();
}

TEST(CVideoModel, IntervalChangeTakesEffectOnTheNextLoop) {
    CVideoModel clock;
    TickRecorder recorder;
    clock.SetRenderer(&recorder);
    ASSERT_EQ(clock.Start(), 0);
    while (recorder.Count() < 5) {
        platform::SleepMs(2);
    }
    clock.interval.store(300);
    size_t at = recorder.Count();
    // At most one more short tick (the sleep already under way), then long ones.
    while (recorder.Count() < at + 4) {
        platform::SleepMs(10);
    }
    clock.Stop();
    std::vector<Clock::time_point> ticks;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        ticks = recorder.ticks;
    }
    // With at = 5 the loop above waits for 9 ticks, so the gaps ending at ticks 7 and 8 are
    // checked. Earlier gaps may still include the short sleep, and 290 leaves 10 ms of tolerance.
    for (size_t i = at + 2; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i] - ticks[i - 1], std::chrono::milliseconds(290)) << "tick " << i;
    }
}

}  // namespace
}  // namespace vemora
