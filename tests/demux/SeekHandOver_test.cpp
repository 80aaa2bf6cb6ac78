#include "demux/SeekHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vemora {
namespace {

// Each request is written as (k, -k, k & 1): a reader that ever sees a mixed
// triple has read parts of two requests.
SeekPlan RequestNumber(int64_t k) {
    return {k, -k, static_cast<int32_t>(k & 1)};
}

TEST(SeekHandOver, StormFromSeveralWritersLosesNothingAndNeverTears) {
    SeekHandOver handOver;
    constexpr int kWriters = 4;
    constexpr int64_t kPerWriter = 20000;
    std::atomic<int> writersDone{0};
    std::atomic<bool> torn{false};

    std::thread reader([&] {
        for (;;) {
            bool finished = writersDone.load() == kWriters;
            if (!handOver.Pending()) {
                if (finished) {
                    return;
                }
                std::this_thread::yield();
                continue;
            }
            SeekPlan plan;
            uint64_t sequence = handOver.Read(&plan);
            if (plan.relative != -plan.target || plan.flags != (plan.target & 1)) {
                torn = true;
            }
            handOver.MarkDone(sequence);
            if (finished && !handOver.Pending()) {
                return;
            }
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int64_t> last{0};
    std::mutex order;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int64_t i = 1; i <= kPerWriter; ++i) {
                int64_t k = w * kPerWriter + i;
                // Remembers which request went out last, in publishing order.
                std::lock_guard<std::mutex> guard(order);
                handOver.Publish(RequestNumber(k));
                last = k;
            }
            ++writersDone;
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    reader.join();
    EXPECT_FALSE(torn.load());
    EXPECT_FALSE(handOver.Pending());
    // The final request is always carried out, however many came before it.
    SeekPlan plan;
    handOver.Read(&plan);
    EXPECT_EQ(plan.target, last.load());
}

TEST(SeekHandOver, RequestDuringCarryOutStaysPending) {
    SeekHandOver handOver;
    handOver.Publish(RequestNumber(1));
    ASSERT_TRUE(handOver.Pending());
    SeekPlan plan;
    uint64_t first = handOver.Read(&plan);
    handOver.Publish(RequestNumber(2));  // arrives while the first is carried out
    handOver.MarkDone(first);
    ASSERT_TRUE(handOver.Pending());
    handOver.MarkDone(handOver.Read(&plan));
    EXPECT_EQ(plan.target, 2);
    EXPECT_FALSE(handOver.Pending());
}

TEST(SeekHandOver, ResetForgetsPendingRequests) {
    SeekHandOver handOver;
    handOver.Publish(RequestNumber(5));
    handOver.Reset();
    EXPECT_FALSE(handOver.Pending());
    handOver.Publish(RequestNumber(6));
    EXPECT_TRUE(handOver.Pending());
}

}  // namespace
}  // namespace vemora
