#include "core/MainQueue.hpp"

#include <algorithm>
#include <atomic>

namespace vantrel {

struct MainQueue::TimerHandle::State {
    std::atomic<bool> active{true};
};

void MainQueue::TimerHandle::cancel() {
    if (state_) state_->active.store(false);
}

bool MainQueue::TimerHandle::isActive() const { return state_ && state_->active.load(); }

MainQueue::MainQueue() : MainQueue(Now{}) {}

MainQueue::MainQueue(Now now) : now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

MainQueue::~MainQueue() = default;

MainQueue& MainQueue::shared() {
    static MainQueue queue;
    return queue;
}

void MainQueue::post(Job job) {
    {
        std::lock_guard guard(lock_);
        ready_.push_back(std::move(job));
    }
    wake_.notify_all();
}

MainQueue::TimerHandle MainQueue::postAfter(Clock::duration delay, Job job) {
    TimerHandle handle;
    handle.state_ = std::make_shared<TimerHandle::State>();
    {
        std::lock_guard guard(lock_);
        timers_.push_back(Timer{now_() + delay, nextSequence_++, std::move(job), handle.state_});
    }
    wake_.notify_all();
    return handle;
}

bool MainQueue::runOne() {
    Job job;
    {
        std::lock_guard guard(lock_);
        if (!ready_.empty()) {
            job = std::move(ready_.front());
            ready_.pop_front();
        } else {
            // The earliest due timer (ties in posting order); cancelled timers are dropped here.
            const auto current = now_();
            timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                         [](const Timer& t) { return !t.state->active.load(); }),
                          timers_.end());
            auto best = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->due > current) continue;
                if (best == timers_.end() || it->due < best->due ||
                    (it->due == best->due && it->sequence < best->sequence))
                    best = it;
            }
            if (best == timers_.end()) return false;
            auto state = best->state;
            job = std::move(best->job);
            timers_.erase(best);
            // A timer cancelled between the check above and now would still be marked active;
            // marking it spent here makes a later cancel() a no-op, as documented.
            if (!state->active.exchange(false)) return true;
        }
    }
    job();
    return true;
}

size_t MainQueue::drain() {
    const auto previous = drainingThread_;
    drainingThread_ = std::this_thread::get_id();
    size_t count = 0;
    while (runOne()) ++count;
    drainingThread_ = previous;
    return count;
}

bool MainQueue::runUntil(const std::function<bool()>& done, Clock::duration timeout) {
    // Real time bounds the wait even when the queue runs on a manual clock.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto previous = drainingThread_;
    drainingThread_ = std::this_thread::get_id();
    bool finished = done && done();
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        if (runOne()) {
            finished = done && done();
            continue;
        }
        {
            std::unique_lock guard(lock_);
            // Sleep until something is posted or the next timer may be due; short naps keep a manual
            // clock's timers responsive and notice a condition that another thread made true.
            wake_.wait_for(guard, std::chrono::milliseconds(5), [&] { return !ready_.empty(); });
        }
        finished = done && done();
    }
    drainingThread_ = previous;
    return finished;
}

void MainQueue::runFor(Clock::duration duration) {
    runUntil([] { return false; }, duration);
}

bool MainQueue::isCurrent() const { return drainingThread_ == std::this_thread::get_id(); }

size_t MainQueue::pendingCount() const {
    std::lock_guard guard(lock_);
    return ready_.size() + timers_.size();
}

}  // namespace vantrel
