/*
 * Tests MainQueue, which holds posted jobs and delayed timers until a thread drains them, and
 * Observable, which posts change notifications onto such a queue. Jobs run only inside drain or
 * runUntil, on the calling thread, and isCurrent is true only there. A clock function given at
 * construction decides when timers are due. A subscription handle bounds delivery to its observer.
 * Notifications still waiting when the property is destroyed are dropped.
 */
#include "core/MainQueue.hpp"
#include "core/Observable.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

// A clock the test moves by hand so timer deadlines are exact. source() captures this, so the
// ManualClock must outlive any queue using it.
struct ManualClock {
    MainQueue::Clock::time_point now{};
    MainQueue::Now source() {
        return [this] { return now; };
    }
};

TEST(MainQueue, JobsPostedFromWorkersRunInPostingOrderOnTheDrainingThread) {
    MainQueue queue;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread worker([&] {
        // i is captured by value and the vectors by reference; the jobs run later on the draining
        // thread, after the worker has joined.
        for (int i = 0; i < 5; ++i) queue.post([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            EXPECT_TRUE(queue.isCurrent());
        });
    });
    worker.join();
    EXPECT_TRUE(order.empty()) << "nothing runs before the queue is drained";
    // drain returns the number of jobs it ran.
    EXPECT_EQ(queue.drain(), 5u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    // Outside drain the calling thread is not the queue's current thread.
    EXPECT_FALSE(queue.isCurrent());
}

// Jobs posted during a drain run in that same drain, after those already waiting: a posts c behind
// b, giving "abc" and a count of 3.
TEST(MainQueue, DrainRunsJobsPostedByJobs) {
    MainQueue queue;
    std::string trace;
    queue.post([&] {
        trace += "a";
        queue.post([&] { trace += "c"; });
    });
    queue.post([&] { trace += "b"; });
    EXPECT_EQ(queue.drain(), 3u);
    EXPECT_EQ(trace, "abc");
}

// At time 0 nothing is due, so drain runs 0 jobs. At 1999 ms only the 1 s timer fires. At exactly
// 2000 ms the 2 s one does, so a timer is due once now reaches its deadline. The timer cancelled
// through the handle from postAfter never runs, and pendingCount ends at 0.
TEST(MainQueue, TimersFireOnTheQueueClockInDueOrderAndCanBeCancelled) {
    ManualClock clock;
    MainQueue queue(clock.source());
    std::string trace;
    queue.postAfter(std::chrono::seconds(2), [&] { trace += "2"; });
    queue.postAfter(std::chrono::seconds(1), [&] { trace += "1"; });
    auto cancelled = queue.postAfter(std::chrono::seconds(1), [&] { trace += "x"; });
    cancelled.cancel();
    EXPECT_EQ(queue.drain(), 0u);
    clock.now += std::chrono::milliseconds(1999);
    queue.drain();
    EXPECT_EQ(trace, "1");
    clock.now += std::chrono::milliseconds(1);
    queue.drain();
    EXPECT_EQ(trace, "12");
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(MainQueue, RunUntilWaitsForWorkFromAnotherThread) {
    MainQueue queue;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.post([&] { done = true; });
    });
    // runUntil runs posted jobs while it waits, returning true once the condition holds.
    EXPECT_TRUE(queue.runUntil([&] { return done.load(); }, std::chrono::seconds(10)));
    worker.join();
    // A condition that never holds makes runUntil return false when its timeout ends.
    EXPECT_FALSE(queue.runUntil([] { return false; }, std::chrono::milliseconds(10)));

    // A condition made true by another thread without posting anything is noticed too.
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        flag = true;
    });
    EXPECT_TRUE(queue.runUntil([&] { return flag.load(); }, std::chrono::seconds(10)));
    setter.join();
}

// Observers run only when the queue drains, and setting an equal value posts nothing, so first
// gets 2 once. Once b is destroyed, 3 reaches only first and subscriberCount drops to 1.
TEST(Observable, ChangesReachSubscribersOnTheQueueUntilTheSubscriptionEnds) {
    MainQueue queue;
    Observable<int> value(queue, 1);
    std::vector<int> first, second;
    auto a = value.subscribe([&](const int& v) { first.push_back(v); });
    {
        auto b = value.subscribe([&](const int& v) { second.push_back(v); });
        value = 2;
        value = 2;  // unchanged: nobody is told
        EXPECT_TRUE(first.empty()) << "observers run on the queue, not inside set";
        queue.drain();
        EXPECT_EQ(value.get(), 2);
    }
    value = 3;
    queue.drain();
    EXPECT_EQ(first, (std::vector<int>{2, 3}));
    EXPECT_EQ(second, (std::vector<int>{2}));
    EXPECT_EQ(value.subscriberCount(), 1u);
}

// The change to "b" queues a notification, then the property is destroyed before the drain, and
// the handler is never called.
TEST(Observable, NotificationsAfterThePropertyIsGoneAreDropped) {
    MainQueue queue;
    int calls = 0;
    // Declared outside the block so the subscription outlives the Observable it came from.
    Subscription keep;
    {
        Observable<std::string> text(queue, "a");
        keep = text.subscribe([&](const std::string&) { ++calls; });
        text = "b";
    }
    queue.drain();
    EXPECT_EQ(calls, 0);
    keep.cancel();  // cancelling after the property is gone is harmless
}

}  // namespace
}  // namespace vantrel
