/*
 * Counts running requests under one lock and records when the last one finished. A timer thread
 * calls check on a fixed schedule, and check ends the process only when no request is running and
 * the idle limit has passed.
 */
#include "helper/IdleMonitor.hpp"

#include <cstdlib>

namespace vantrel {

IdleMonitor::IdleMonitor(Now now, std::function<void()> exitProcess)
    : now_(std::move(now)), exitProcess_(std::move(exitProcess)), lastActivity_(now_()) {
    // Ending the process must not run destructors under the feet of connection threads.
    if (!exitProcess_) exitProcess_ = [] { std::_Exit(0); };
}

IdleMonitor::~IdleMonitor() { stop(); }

void IdleMonitor::requestStarted() {
    std::lock_guard guard(lock_);
    ++active_;
}

void IdleMonitor::requestFinished() {
    std::lock_guard guard(lock_);
    if (active_ > 0) --active_;
    lastActivity_ = now_();
}

int IdleMonitor::active() const {
    std::lock_guard guard(lock_);
    return active_;
}

bool IdleMonitor::check() {
    std::lock_guard guard(lock_);
    if (active_ > 0) return false;
    // With the last finish at 0 s, a check at 60 s keeps running because the limit must be
    // exceeded; one at 90 s exits.
    if (now_() - lastActivity_ <= idleLimit) return false;
    // Still under the lock, so no request can start between the decision and the exit.
    exitProcess_();
    return true;
}

void IdleMonitor::start() {
    std::lock_guard guard(timerLock_);
    if (timer_.joinable()) return;
    stopping_ = false;
    timer_ = std::thread([this] {
        auto next = Clock::now() + interval;
        std::unique_lock guard(timerLock_);
        for (;;) {
            if (timerWake_.wait_until(guard, next, [this] { return stopping_; })) return;
            // The timer lock is released during check so stop can set its flag meanwhile; next
            // advances by a fixed step, so firings do not drift.
            guard.unlock();
            check();
            guard.lock();
            next += interval;
        }
    });
}

void IdleMonitor::stop() {
    {
        std::lock_guard guard(timerLock_);
        stopping_ = true;
    }
    timerWake_.notify_all();
    if (timer_.joinable() && timer_.get_id() != std::this_thread::get_id()) timer_.join();
}

}  // namespace vantrel
