#include "core/ConcurrentMap.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ConcurrentMap, EmptyInputStartsNoWork) {
    int calls = 0;
    const auto out = concurrentMap(std::vector<int>{}, [&](int v) {
        ++calls;
        return v;
    });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(calls, 0);
}

// The tests below need a second worker; on a single-core machine there is none.
bool hasSeveralWorkers() { return std::thread::hardware_concurrency() >= 2; }

TEST(ConcurrentMap, KeepsInputOrderWhateverOrderTheWorkFinishesIn) {
    if (!hasSeveralWorkers()) GTEST_SKIP() << "one processor core: one worker";
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> finished;
    const auto out = concurrentMap(items, [&](int v) {
        std::unique_lock guard(lock);
        // The first element finishes only once the last has: another worker must have run it.
        if (v == 0) {
            changed.wait_for(guard, std::chrono::seconds(30), [&] {
                return std::find(finished.begin(), finished.end(), 9) != finished.end();
            });
        }
        finished.push_back(v);
        changed.notify_all();
        return "item " + std::to_string(v);
    });
    ASSERT_EQ(out.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(out[i], "item " + std::to_string(i));
    ASSERT_EQ(finished.size(), items.size());
    const auto position = [&](int v) { return std::find(finished.begin(), finished.end(), v) - finished.begin(); };
    EXPECT_LT(position(9), position(0)) << "the work finished in input order: nothing ran beside the first element";
}

TEST(ConcurrentMap, SpreadsWorkOverNoMoreThreadsThanActiveCores) {
    std::vector<int> items(2000);
    for (int i = 0; i < 2000; ++i) items[static_cast<size_t>(i)] = i;
    std::mutex lock;
    std::condition_variable joined;
    std::set<std::thread::id> threads;
    const auto out = concurrentMap(items, [&](int v) {
        std::unique_lock guard(lock);
        threads.insert(std::this_thread::get_id());
        joined.notify_all();
        // The first element waits for a second thread to take work, where there can be one.
        if (v == 0 && hasSeveralWorkers()) {
            joined.wait_for(guard, std::chrono::seconds(30), [&] { return threads.size() >= 2; });
        }
        return static_cast<long long>(v) * v;
    });
    ASSERT_EQ(out.size(), items.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<long long>(i) * static_cast<long long>(i));
    EXPECT_GE(threads.size(), hasSeveralWorkers() ? 2u : 1u);
    EXPECT_LE(threads.size(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(ConcurrentMap, AThrowingTransformReachesTheCallerAfterAllWorkersStop) {
    std::vector<int> items(64);
    for (int i = 0; i < 64; ++i) items[static_cast<size_t>(i)] = i;
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    EXPECT_THROW(concurrentMap(items,
                               [&](int v) {
                                   ++running;
                                   ++started;
                                   // Slow enough that other workers are busy when one throws.
                                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                   --running;
                                   if (v == 5) throw std::runtime_error("bad item");
                                   return v;
                               }),
                 std::runtime_error);
    // Nothing is still running when the caller sees the exception, and no new work was started
    // after it (a few elements were in flight on the other workers at most).
    EXPECT_EQ(running.load(), 0);
    EXPECT_LT(started.load(), 64);
}

}  // namespace
}  // namespace vantrel
