// Terminal queries through isatty/ioctl, and the interrupt watcher through sigwait on a blocked SIGINT.
#include "platform/Terminal.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace vantrel::Terminal {

bool isTerminal(Stream stream) { return ::isatty(static_cast<int>(stream)) == 1; }

std::optional<int> columns(Stream stream) {
    winsize size{};
    // A failed ioctl (the stream is not a terminal) and a reported width of 0 both mean the width
    // is unknown.
    if (::ioctl(static_cast<int>(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return static_cast<int>(size.ws_col);
}

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> readLine(std::stop_token stop) {
    std::string line;
    for (;;) {
        if (stop.stop_requested()) return std::nullopt;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // Waiting at most 100 ms per poll lets a stop request end the read within about that long
        // while no input arrives.
        const int ready = ::poll(&input, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::nullopt;
        if (ready == 0) continue;
        char c = 0;
        // Reading one byte at a time leaves everything after the newline unread.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // At end of input a partial line is still returned; nothing comes back only when no byte
        // was read.
        if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n') return line;
        line += c;
    }
}

struct InterruptWatcher::State {
    sigset_t previous{};
    std::thread thread;
};

namespace {
// The watcher thread is told to end with SIGUSR2 to itself; SIGINT and SIGTERM are what it waits for.
constexpr int wakeSignal = SIGUSR2;
}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) : state_(std::make_unique<State>()) {
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, wakeSignal);
    // These signals are blocked here before the thread starts, so the new thread inherits the mask
    // and sigwait, rather than the default action, receives them; the old mask is kept for the
    // destructor.
    pthread_sigmask(SIG_BLOCK, &watched, &state_->previous);
    state_->thread = std::thread([watched, onInterrupt = std::move(onInterrupt)] {
        for (;;) {
            int received = 0;
            if (sigwait(&watched, &received) != 0) continue;
            // Only the destructor's wake signal ends the loop; SIGINT and SIGTERM run the callback
            // and the loop keeps waiting.
            if (received == wakeSignal) return;
            if (onInterrupt) onInterrupt();
        }
    });
}

InterruptWatcher::~InterruptWatcher() {
    pthread_kill(state_->thread.native_handle(), wakeSignal);
    state_->thread.join();
    // The mask is restored only after the watcher has ended; pthread_sigmask acts on the calling
    // thread alone.
    pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

}  // namespace vantrel::Terminal
