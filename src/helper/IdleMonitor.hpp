#pragma once
// Ends the helper once it has had nothing to do for a minute: a timer fires 30 seconds after the
// start and every 30 seconds after that; a firing with no request running and more than 60 seconds
// since the last one finished ends the process with status 0. A request in progress, however long,
// keeps the process alive.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vantrel {

class IdleMonitor {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds interval{30};
    static constexpr std::chrono::seconds idleLimit{60};

    // `exitProcess` ends the process; tests pass one that records the decision instead.
    explicit IdleMonitor(Now now = [] { return Clock::now(); }, std::function<void()> exitProcess = {});
    ~IdleMonitor();
    IdleMonitor(const IdleMonitor&) = delete;
    IdleMonitor& operator=(const IdleMonitor&) = delete;

    void requestStarted();
    void requestFinished();

    // One firing of the timer: true when the helper was idle long enough and exitProcess was called.
    bool check();

    // Starts the timer (first firing one interval after the call, then every interval, no leeway).
    void start();
    // Stops the timer (tests; the helper itself never stops it).
    void stop();

    int active() const;

private:
    Now now_;
    std::function<void()> exitProcess_;
    mutable std::mutex lock_;
    Clock::time_point lastActivity_;
    int active_ = 0;

    std::mutex timerLock_;
    std::condition_variable timerWake_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace vantrel
