/*
 * Exercises the registry's shared/exclusive lock with real threads. Readers may hold it together,
 * a writer holds it alone, a waiting writer does not keep new readers out, and a writer's release
 * lets a waiting writer go before a waiting reader. The threads report through atomics; short
 * sleeps give them time to reach the lock, and Eventually polls for what should follow. Unlock
 * ends either kind of hold, so each lock call is paired with one Unlock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/RegistryLock.h"
#include "platform/Threads.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// Polls pred for up to the given time; true once it held.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Asks once more after the deadline, so that a condition met during the last sleep still
    // counts.
    return pred();
}

// The main thread keeps its shared hold until the reader has finished, so the reader can get in
// only by sharing.
TEST(RegistryLock, ReadersShare) {
    RegistryLock lock;
    lock.LockShared();
    std::atomic<bool> entered{false};
    std::thread reader([&] {
        lock.LockShared();
        entered.store(true);
        lock.Unlock();
    });
    EXPECT_TRUE(Eventually([&] { return entered.load(); }));
    reader.join();
    lock.Unlock();
}

TEST(RegistryLock, WriterWaitsForReadersAndReadersWaitForWriter) {
    RegistryLock lock;
    lock.LockShared();
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock.LockExclusive();
        writerIn.store(true);
        // Stays inside long enough for the 1 ms polling to see writerIn and for the main thread to
        // ask for the shared side meanwhile. The flag is cleared before Unlock, so a reader let in
        // afterwards must find it false.
        std::this_thread::sleep_for(50ms);
        writerIn.store(false);
        lock.Unlock();
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(writerIn.load());
    lock.Unlock();
    ASSERT_TRUE(Eventually([&] { return writerIn.load(); }));
    // A reader arriving while the writer holds the lock waits for it.
    lock.LockShared();
    EXPECT_FALSE(writerIn.load());
    lock.Unlock();
    writer.join();
}

TEST(RegistryLock, ReaderReentersWhileWriterWaits) {
    RegistryLock lock;
    lock.LockShared();
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock.LockExclusive();
        writerIn.store(true);
        lock.Unlock();
    });
    std::this_thread::sleep_for(50ms);  // let the writer queue up
    // The nested shared lock of a log message inside EventLog: must not block.
    std::atomic<bool> nested{false};
    std::thread again([&] {
        lock.LockShared();
        nested.store(true);
        lock.Unlock();
    });
    EXPECT_TRUE(Eventually([&] { return nested.load(); }, 2000ms));
    again.join();
    lock.LockShared();  // same thread again
    lock.Unlock();
    // The first shared hold is still in place, so the writer must not have entered, although two
    // nested holds have come and gone. The Unlock below ends the last one and lets it in.
    EXPECT_FALSE(writerIn.load());
    lock.Unlock();
    writer.join();
    EXPECT_TRUE(writerIn.load());
}

// Both threads queue while the main thread holds the lock exclusively, the writer about 50 ms
// before the reader. The release must wake the writer first, giving the order W, R.
TEST(RegistryLock, WriterHandOffPrefersWaitingWriter) {
    RegistryLock lock;
    lock.LockExclusive();
    std::vector<char> order;
    // Guards the vector on its own, so that recording does not rely on the lock under test.
    std::mutex orderMutex;
    auto record = [&](char c) {
        std::lock_guard<std::mutex> g(orderMutex);
        order.push_back(c);
    };
    std::thread writer2([&] {
        lock.LockExclusive();
        record('W');
        std::this_thread::sleep_for(30ms);
        lock.Unlock();
    });
    std::this_thread::sleep_for(50ms);
    std::thread reader([&] {
        lock.LockShared();
        record('R');
        lock.Unlock();
    });
    std::this_thread::sleep_for(50ms);
    lock.Unlock();
    writer2.join();
    reader.join();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], 'W');
    EXPECT_EQ(order[1], 'R');
}

TEST(RegistryLock, StressHasNoLostWakeUps) {
    RegistryLock lock;
    std::atomic<int> inside{0};
    std::atomic<bool> writerInside{false};
    std::atomic<bool> violation{false};
    std::atomic<int> done{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // One round in four writes, shifted by thread: thread 0 in rounds 0, 4, 8, thread
                // 1 in rounds 3, 7, 11. That makes 500 exclusive and 1500 shared rounds per
                // thread.
                if ((i + t) % 4 == 0) {
                    lock.LockExclusive();
                    writerInside.store(true);
                    // Both counters change only while the lock is held. A writer looks for readers
                    // and a reader looks for a writer, so an overlap can be noticed from either
                    // side.
                    if (inside.load() != 0) {
                        violation.store(true);
                    }
                    writerInside.store(false);
                    lock.Unlock();
                } else {
                    lock.LockShared();
                    inside.fetch_add(1);
                    if (writerInside.load()) {
                        violation.store(true);
                    }
                    inside.fetch_sub(1);
                    lock.Unlock();
                }
            }
            done.fetch_add(1);
        });
    }
    // A lost wake-up shows as threads that never finish; bound the wait.
    bool finished = Eventually([&] { return done.load() == kThreads; }, 60000ms);
    if (!finished) {
        // Joining a stalled thread would hang the test, and destroying a joinable std::thread ends
        // the process, so the threads are detached before the failure is reported.
        for (auto& th : threads) {
            th.detach();
        }
        FAIL() << "registry lock stalled: " << done.load() << " of " << kThreads << " finished";
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_FALSE(violation.load());
}

}  // namespace
}  // namespace vemora
