#pragma once
// MainQueue: the serial executor that objects "belonging to the main thread" run on. Work posted
// from any thread runs later, one item at a time, in posting order, on whichever thread drains the
// queue: the host program's main loop (`runUntil`, `runFor`) or a test (`drain`). Worker threads
// never touch such objects directly; they post a closure that applies their result.
//
// Timers (`postAfter`) are measured on the queue's clock, which tests replace with a manual one so
// that a two-second cadence is exercised without sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

class MainQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Job = std::function<void()>;
    // The time source of the queue's timers; the default is the steady clock.
    using Now = std::function<Clock::time_point()>;

    // A timer that can be cancelled before it fires. Cancelling after it fired does nothing.
    class TimerHandle {
    public:
        TimerHandle() = default;
        void cancel();
        bool isActive() const;

    private:
        friend class MainQueue;
        struct State;
        std::shared_ptr<State> state_;
    };

    MainQueue();
    explicit MainQueue(Now now);
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue();

    // The process-wide queue of the host program.
    static MainQueue& shared();

    // Runs `job` on the queue after everything posted before it. Thread-safe.
    void post(Job job);
    // Runs `job` once `delay` has passed on the queue's clock (never earlier, possibly later).
    TimerHandle postAfter(Clock::duration delay, Job job);

    // Runs every job that is ready now, including jobs those jobs post, until none is ready.
    // Returns how many ran. Timers whose time has not come stay queued.
    size_t drain();
    // Runs jobs as they become ready until `done()` answers true after a job, or `timeout` passes.
    // Returns whether `done()` became true. For the host program's main loop and integration tests.
    bool runUntil(const std::function<bool()>& done, Clock::duration timeout);
    // Runs jobs as they become ready for `duration`.
    void runFor(Clock::duration duration);

    // The queue's current time.
    Clock::time_point now() const { return now_(); }
    // True on the thread that is draining the queue right now.
    bool isCurrent() const;
    // How many jobs and timers are waiting.
    size_t pendingCount() const;

private:
    struct Timer {
        Clock::time_point due;
        uint64_t sequence = 0;
        Job job;
        std::shared_ptr<TimerHandle::State> state;
    };
    bool runOne();  // one ready job; false when none is ready

    Now now_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> ready_;
    std::vector<Timer> timers_;
    uint64_t nextSequence_ = 0;
    std::thread::id drainingThread_{};
};

}  // namespace vantrel
