/*
 * Exercises MetricsService against a MainQueue whose time moves only when a test moves it. Each
 * test builds a service around a collector, subscribes, then runs or drains the queue until
 * refreshes that run on a worker have finished. The fixture's counting collector numbers its
 * calls, so every snapshot and history sample can be traced to the call that made it. tick() moves
 * the clock by exactly one refresh interval and drains the queue, so at most one timer period
 * passes per call.
 */
#include "features/status/MetricsService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace vantrel {
namespace {

// Time source for the queue: it stands still until a test changes `now`, so timers fire only after
// tick().
struct ManualClock {
    MainQueue::Clock::time_point now{};
};

class MetricsServiceTest : public ::testing::Test {
protected:
    ManualClock clock;
    // The lambda reads clock.now each time it is called; clock is declared first and so is built
    // before the queue.
    MainQueue queue{[this] { return clock.now; }};
    // Atomic because the collector increments it on the worker while the test reads it on the main
    // thread.
    std::atomic<int> collections{0};

    MetricsService::Collect counting() {
        return [this] {
            // The n-th call yields cpu usage n and memory used percent 100 − n; the second call
            // gives 2 and 98, which is why sample 2 equals {2, 2, 98}.
            const int n = ++collections;
            MetricsSnapshot s;
            s.cpu.usage = n;
            s.memory.usedPercent = 100 - n;
            return s;
        };
    }

    // Runs the queue until `count` refreshes have completed (the collection runs on a worker).
    void awaitRefreshes(MetricsService& service, int64_t count) {
        // Both conditions are needed: the counter can already match while a refresh is still under
        // way; the assertion fails if the time limit passes first.
        ASSERT_TRUE(queue.runUntil([&] { return service.sampleCounter() >= count && !service.isRefreshing(); },
                                   std::chrono::seconds(20)));
        queue.drain();  // observers hear of the change on the queue too
    }
    void tick() {
        // One full interval, so a timer armed at the current time is due after this tick.
        clock.now += MetricsService::refreshInterval;
        queue.drain();
    }
};

TEST_F(MetricsServiceTest, FirstRefreshSetsTheSnapshotOnlyAndTheSecondAddsSampleTwo) {
    MetricsService service(queue, counting());
    std::vector<std::optional<MetricsSnapshot>> seen;
    auto sub = service.snapshot().subscribe([&](const auto& s) { seen.push_back(s); });
    service.subscribe();
    awaitRefreshes(service, 1);
    ASSERT_TRUE(service.snapshot().get().has_value());
    EXPECT_EQ(service.snapshot().get()->cpu.usage, 1);
    // The first refresh only sets the snapshot; a history sample appears from the second refresh
    // on.
    EXPECT_TRUE(service.history().get().empty());
    // Exactly one notification means the subscription fired once per new snapshot and not on
    // subscribing.
    EXPECT_EQ(seen.size(), 1u) << "views are told of the new snapshot";

    tick();
    awaitRefreshes(service, 2);
    ASSERT_EQ(service.history().get().size(), 1u);
    // Sample id 2 with cpu 2 and memory 100 − 2 = 98, all from the second collection.
    EXPECT_EQ(service.history().get()[0], (MetricsService::Sample{2, 2, 98}));
}

TEST_F(MetricsServiceTest, HistoryKeepsTheLast150Samples) {
    MetricsService service(queue, counting());
    service.subscribe();
    awaitRefreshes(service, 1);
    // Refreshes 2 to 152 add 151 samples (the first refresh adds none), one more than the cap of
    // 150.
    for (int i = 2; i <= 152; ++i) {
        tick();
        awaitRefreshes(service, i);
    }
    const auto& history = service.history().get();
    ASSERT_EQ(history.size(), 150u);
    // The oldest sample, id 2, was dropped to stay at 150, so ids 3 to 152 remain.
    EXPECT_EQ(history.front().id, 3);
    EXPECT_EQ(history.back().id, 152);
}

TEST_F(MetricsServiceTest, SubscribersShareOneTimerAndTheLastOneStopsIt) {
    MetricsService service(queue, counting());
    service.subscribe();
    service.subscribe();
    awaitRefreshes(service, 1);
    // A second subscribe while the timer is running neither starts a refresh nor adds a timer.
    EXPECT_EQ(collections.load(), 1) << "a second subscriber neither adds a timer nor forces a refresh";
    service.unsubscribe();
    // One subscriber is still left, so the shared timer keeps running.
    EXPECT_TRUE(service.hasTimer());
    tick();
    awaitRefreshes(service, 2);
    service.unsubscribe();
    EXPECT_FALSE(service.hasTimer());
    // An unsubscribe with no subscribers left keeps the count at zero instead of going below it.
    service.unsubscribe();
    EXPECT_EQ(service.subscriberCount(), 0);
    tick();
    tick();
    queue.drain();
    EXPECT_EQ(service.sampleCounter(), 2) << "no refresh without subscribers";
    EXPECT_EQ(service.history().get().size(), 1u) << "history stays";

    // Subscribing again refreshes right away, with no tick, and the sample counter carries on from
    // 2.
    service.subscribe();  // numbering goes on after a pause
    awaitRefreshes(service, 3);
    EXPECT_EQ(service.history().get().back().id, 3);
}

TEST_F(MetricsServiceTest, ATickDuringARefreshIsDroppedNotQueued) {
    std::mutex gate;
    std::atomic<int> calls{0};
    MetricsService service(queue, [&] {
        ++calls;
        // The test holds the gate before subscribing, so this lock blocks the first collection on
        // the worker.
        std::lock_guard wait(gate);  // the first collection blocks until the test opens the gate
        return MetricsSnapshot{};
    });
    // Declared after the service so that it is released before the service waits for its worker,
    // even when an assertion below ends the test early.
    std::unique_lock hold(gate);
    service.subscribe();
    // The queue starts the immediate refresh, which then waits on the gate.
    queue.drain();  // the immediate refresh starts and blocks in the collector
    ASSERT_TRUE(service.isRefreshing());
    // Waits until the collector has really been entered, so the ticks below land during the
    // refresh.
    ASSERT_TRUE(queue.runUntil([&] { return calls.load() == 1; }, std::chrono::seconds(20)));
    // Two timer periods pass while the collector is blocked; the service must ignore both.
    tick();
    tick();
    EXPECT_EQ(calls.load(), 1);
    // Opening the gate lets the blocked collection return and the first refresh complete.
    hold.unlock();
    awaitRefreshes(service, 1);
    EXPECT_EQ(calls.load(), 1) << "the ticks during the refresh were dropped";
    tick();
    awaitRefreshes(service, 2);
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(MetricsServiceTest, TheTimerDoesNotKeepAGoneServiceAlive) {
    {
        MetricsService service(queue, counting());
        service.subscribe();
        awaitRefreshes(service, 1);
    }
    // The service is gone; ticks must not run its collector or leave work on the queue.
    tick();
    tick();
    EXPECT_EQ(collections.load(), 1);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

}  // namespace
}  // namespace vantrel
