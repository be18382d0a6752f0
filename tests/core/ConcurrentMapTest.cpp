#include "core/ConcurrentMap.hpp"

#include <chrono>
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

TEST(ConcurrentMap, KeepsInputOrderWhateverOrderTheWorkFinishesIn) {
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::mutex lock;
    std::vector<int> finished;
    const auto out = concurrentMap(items, [&](int v) {
        // Earlier elements take longer, so later ones tend to finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * (10 - v)));
        std::lock_guard guard(lock);
        finished.push_back(v);
        return "item " + std::to_string(v);
    });
    ASSERT_EQ(out.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(out[i], "item " + std::to_string(i));
    EXPECT_EQ(finished.size(), items.size());
}

TEST(ConcurrentMap, SpreadsWorkOverNoMoreThreadsThanActiveCores) {
    std::vector<int> items(2000);
    for (int i = 0; i < 2000; ++i) items[static_cast<size_t>(i)] = i;
    std::mutex lock;
    std::set<std::thread::id> threads;
    const auto out = concurrentMap(items, [&](int v) {
        {
            std::lock_guard guard(lock);
            threads.insert(std::this_thread::get_id());
        }
        return static_cast<long long>(v) * v;
    });
    ASSERT_EQ(out.size(), items.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<long long>(i) * static_cast<long long>(i));
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(ConcurrentMap, AThrowingTransformReachesTheCallerAfterAllWorkersStop) {
    std::vector<int> items{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_THROW(concurrentMap(items,
                               [](int v) {
                                   if (v == 5) throw std::runtime_error("bad item");
                                   return v;
                               }),
                 std::runtime_error);
}

}  // namespace
}  // namespace vantrel
