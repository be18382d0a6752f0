#pragma once
// A program running in a terminal of its own: a tmux server on a private socket, one window of a
// fixed size, keys sent with send-keys and the screen read with capture-pane. Reading waits for text
// to appear (polling the pane until a deadline), never for a fixed time. The pane stays after the
// program ends, so what it printed last and its exit status can still be read.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/FixtureHome.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel::test {

class TmuxPane {
public:
    static constexpr const char* tmux = "/usr/bin/tmux";

    // Starts `argv` in a window of `width` × `height`; `argv` runs as given (no shell), so it
    // carries its own environment through env(1).
    TmuxPane(int width, int height, const std::vector<std::string>& argv) : folder_("vantrel-tmux") {
        socket_ = folder_ / "socket";
        const std::string config = TreeBuilder(folder_.path()).file("tmux.conf",
                                                                   "set -g remain-on-exit on\n"
                                                                   "set -g status off\n"
                                                                   "set -g history-limit 100\n");
        std::vector<std::string> arguments{"-S", socket_, "-f", config, "new-session", "-d", "-s", "browse",
                                           "-x", std::to_string(width), "-y", std::to_string(height)};
        // A shell waits for the program and shows its exit status in the pane: tmux itself does not
        // always collect a pane's status when it ends.
        arguments.insert(arguments.end(), {"/bin/sh", "-c", "\"$@\"; echo \"[exit $?]\"", "sh"});
        arguments.insert(arguments.end(), argv.begin(), argv.end());
        const auto started = runProgram(tmux, arguments);
        started_ = started.status == 0;
        startError_ = started.err;
    }
    ~TmuxPane() { runProgram(tmux, {"-S", socket_, "kill-server"}); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    bool started() const { return started_; }
    const std::string& startError() const { return startError_; }

    // The visible screen, one line per row; with `escapes` the colours and attributes as escape
    // sequences.
    std::string screen(bool escapes = false, bool history = false) const {
        std::vector<std::string> arguments{"-S", socket_, "capture-pane", "-p", "-t", "browse"};
        if (escapes) arguments.push_back("-e");
        if (history) {
            // Everything the pane has shown, lines that scrolled away included.
            arguments.push_back("-S");
            arguments.push_back("-");
        }
        return runProgram(tmux, arguments).out;
    }

    // Keys by tmux's names ("Enter", "Escape", "BSpace", "Left", "j"); each argument is one key.
    void keys(const std::vector<std::string>& names) const {
        std::vector<std::string> arguments{"-S", socket_, "send-keys", "-t", "browse"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        runProgram(tmux, arguments);
    }

    void resize(int width, int height) const {
        runProgram(tmux, {"-S", socket_, "resize-window", "-t", "browse", "-x", std::to_string(width), "-y",
                          std::to_string(height)});
    }

    // Polls the screen until `ready` accepts it or `deadline` passes; the last screen seen is kept
    // in `last` for the failure message.
    bool waitFor(const std::function<bool(const std::string&)>& ready, std::string& last,
                 std::chrono::seconds deadline = std::chrono::seconds(60), bool escapes = false,
                 bool history = false) const {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (true) {
            last = screen(escapes, history);
            if (ready(last)) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            // Between two looks at the pane; the condition, not this pause, decides.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool waitForText(const std::string& text, std::string& last) const {
        return waitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, last);
    }

    // The exit status once the program has ended; -1 when it is still running at the deadline.
    int waitForExit(std::chrono::seconds deadline = std::chrono::seconds(60)) const {
        static const std::regex exited("\\[exit ([0-9]+)\\]");
        std::string last;
        std::smatch match;
        if (!waitFor([&](const std::string& s) { return std::regex_search(s, match, exited); }, last, deadline, false,
                     true))
            return -1;
        std::regex_search(last, match, exited);
        return std::stoi(match[1]);
    }

private:
    TemporaryFolder folder_;
    std::string socket_;
    bool started_ = false;
    std::string startError_;
};

}  // namespace vantrel::test
