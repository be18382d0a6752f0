#include "core/ProcessRunner.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <thread>

#include "core/Log.hpp"
#include "platform/ChildProcess.hpp"

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

// How long a collector keeps reading after the program itself has ended: a descendant that
// inherited the pipe may hold it open for as long as it likes.
constexpr auto lingerLimit = std::chrono::seconds(2);
// Between the termination request and the kill.
constexpr auto killGrace = std::chrono::seconds(2);
// How often an idle collector looks at its stop request.
constexpr int pollSliceMilliseconds = 50;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string decodeUtf8(std::string bytes) { return isValidUtf8(bytes) ? std::move(bytes) : std::string(); }

// One per output stream: reads whatever is available whenever the stream becomes readable and
// signals `done` once, at end of stream (or when the pipe fails, or when asked to stop).
class PipeCollector {
public:
    explicit PipeCollector(PipeReadEnd& end) : end_(end), thread_([this] { collect(); }) {}
    ~PipeCollector() { stop(); }
    PipeCollector(const PipeCollector&) = delete;
    PipeCollector& operator=(const PipeCollector&) = delete;

    bool waitUntilDone(Clock::time_point deadline) { return done_.try_acquire_until(deadline); }

    void stop() {
        stopRequested_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::string bytes() {
        std::lock_guard guard(lock_);
        return buffer_;
    }

private:
    void collect() {
        std::string chunk;
        while (!stopRequested_) {
            auto status = end_.readAvailable(chunk, pollSliceMilliseconds);
            if (!chunk.empty()) {
                std::lock_guard guard(lock_);
                buffer_ += chunk;
                chunk.clear();
            }
            if (status == PipeReadEnd::Status::endOfStream || status == PipeReadEnd::Status::failed) break;
        }
        done_.release();
    }

    PipeReadEnd& end_;
    std::mutex lock_;
    std::string buffer_;
    std::binary_semaphore done_{0};
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;  // last: starts once everything above exists
};

// Set when the time-out terminated the program.
class TimeoutFlag {
public:
    void set() {
        std::lock_guard guard(lock_);
        flag_ = true;
    }
    bool isSet() {
        std::lock_guard guard(lock_);
        return flag_;
    }

private:
    std::mutex lock_;
    bool flag_ = false;
};

// The scheduled time-out: at the deadline, a program that is still running is asked to terminate,
// and killed if it is still running two seconds later. Cancelling stops whatever has not fired yet.
class TimeoutWatch {
public:
    TimeoutWatch(ChildProcess& child, TimeoutFlag& flag, Clock::time_point deadline)
        : child_(child), flag_(flag), deadline_(deadline), thread_([this] { watch(); }) {}
    ~TimeoutWatch() { cancel(); }

    void cancel() {
        {
            std::lock_guard guard(lock_);
            cancelled_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    // False when cancelled before `until`.
    bool sleepUntil(Clock::time_point until) {
        std::unique_lock guard(lock_);
        return !wake_.wait_until(guard, until, [this] { return cancelled_; });
    }

    void watch() {
        if (!sleepUntil(deadline_)) return;
        if (child_.hasExited()) return;
        flag_.set();
        child_.signal(ChildProcess::Signal::terminate);
        if (!sleepUntil(Clock::now() + killGrace)) return;
        if (!child_.hasExited()) child_.signal(ChildProcess::Signal::kill);
    }

    ChildProcess& child_;
    TimeoutFlag& flag_;
    Clock::time_point deadline_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::thread thread_;  // last
};

Clock::time_point deadlineAfter(Clock::time_point start, double seconds) {
    // A missing or negative time-out fires at once; a huge one is capped so the arithmetic stays in range.
    if (!(seconds > 0)) seconds = 0;
    constexpr double tenYears = 10.0 * 365 * 24 * 3600;
    if (seconds > tenYears) seconds = tenYears;
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

ProcessRunner::Output ProcessRunner::runBlocking(const std::string& executablePath,
                                                 const std::vector<std::string>& arguments, double timeoutSeconds) {
    const auto start = Clock::now();
    auto spawned = ChildProcess::spawn(executablePath, arguments);
    if (!spawned) {
        const std::string description = spawned.error().description;
        Log::process.error({Log::pub("could not launch "), Log::pub(executablePath), Log::pub(": "), Log::pub(description)});
        Output failed;
        failed.exitCode = -1;
        failed.stderr = description;
        failed.launchFailed = true;
        return failed;
    }
    ChildProcess& child = **spawned;

    PipeCollector out(child.standardOutput());
    PipeCollector err(child.standardError());
    TimeoutFlag flag;
    TimeoutWatch watch(child, flag, deadlineAfter(start, timeoutSeconds));

    child.waitUntilExited();
    watch.cancel();
    const int status = child.reap();

    // One shared limit for both streams, so that two lingering pipes cost two seconds, not four.
    const auto lingerDeadline = Clock::now() + lingerLimit;
    if (!out.waitUntilDone(lingerDeadline)) out.stop();
    if (!err.waitUntilDone(lingerDeadline)) err.stop();
    out.stop();
    err.stop();

    const bool timedOut = flag.isSet();
    if (timedOut) {
        Log::process.error({Log::pub(executablePath), Log::pub(fmt::format(" timed out after {:f}s and was terminated", timeoutSeconds))});
    }

    Output result;
    result.exitCode = status;
    result.stdout = decodeUtf8(out.bytes());
    result.stderr = decodeUtf8(err.bytes());
    result.launchFailed = false;
    result.timedOut = timedOut;
    return result;
}

std::future<ProcessRunner::Output> ProcessRunner::run(std::string executablePath, std::vector<std::string> arguments,
                                                      double timeoutSeconds) {
    auto promise = std::make_shared<std::promise<Output>>();
    auto future = promise->get_future();
    run(std::move(executablePath), std::move(arguments), timeoutSeconds,
        [promise](Output output) { promise->set_value(std::move(output)); });
    return future;
}

void ProcessRunner::run(std::string executablePath, std::vector<std::string> arguments, double timeoutSeconds,
                        std::function<void(Output)> completion) {
    // The queue is concurrent and unbounded: each run gets its own worker, which ends with the run.
    std::thread([path = std::move(executablePath), args = std::move(arguments), timeoutSeconds,
                 completion = std::move(completion)]() mutable {
        Output output = runBlocking(path, args, timeoutSeconds);
        if (completion) completion(std::move(output));
    }).detach();
}

ProcessRunner::Runner ProcessRunner::blockingRunner() {
    return [](const std::string& path, const std::vector<std::string>& args, double timeout) {
        return runBlocking(path, args, timeout);
    };
}

}  // namespace vantrel
