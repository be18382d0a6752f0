#pragma once
// What an interactive program needs to know about the terminal it runs on, and the one way it hears
// about an interrupt (Ctrl-C): a watcher thread that waits for the signal and calls back on that
// thread, so that nothing but an async-signal-safe wait ever runs in signal context.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vantrel::Terminal {

enum class Stream { input = 0, output = 1, error = 2 };

// Whether the standard stream is connected to a terminal.
bool isTerminal(Stream stream);
// Columns of the terminal behind the stream; absent when it is not a terminal or does not say.
std::optional<int> columns(Stream stream);
// The value of an environment variable, absent when it is not set.
std::optional<std::string> environmentValue(const char* name);

// Reads one line typed on standard input (without its line feed). Waits in short steps so that a
// stop request (Ctrl-C) ends the wait; absent on a stop, at the end of the input or on an error.
std::optional<std::string> readLine(std::stop_token stop);

// While alive, SIGINT and SIGTERM are blocked in every thread started after construction (and in the
// constructing thread) and delivered to `onInterrupt`, on a thread of its own, once per signal: a
// request to stop (kill, a service manager, a closing session) is heard like Ctrl-C. Construct it
// before starting any other thread. Destruction restores the previous signal mask of the
// constructing thread.
class InterruptWatcher {
public:
    explicit InterruptWatcher(std::function<void()> onInterrupt);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantrel::Terminal
