#pragma once
// A program run on a pseudo-terminal of its own, as a user at a terminal would run it: standard
// input, output and error are the terminal, the program leads a new session whose controlling
// terminal it is, so Ctrl-C typed on it interrupts the program. The test waits for what the program
// writes (a question, a prompt) before it types, instead of guessing how long the program needs.
//
//   test::TerminalProgram p({VANTREL_FRONTEND_PATH, "clean", "--apply"}, home.environment());
//   ASSERT_TRUE(p.waitFor("[y/N] "));
//   p.type("y\n");
//   EXPECT_EQ(p.wait(), 0);
//   p.output();  // everything the terminal showed, including the echo of what was typed

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vantrel::test {

class TerminalProgram {
public:
    // `environment` is applied on top of the test program's own (an empty value removes a variable).
    TerminalProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment);
    // A program still running is killed.
    ~TerminalProgram();
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads what the terminal shows until `text` has appeared (true), the program closed the
    // terminal, or `limit` passed (false); the limit only keeps a broken program from hanging the
    // test, it is never what the test waits for.
    bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120));
    // Types bytes on the terminal (a line feed ends a line, "\x03" is Ctrl-C).
    bool type(const std::string& bytes);
    // Reads the rest of the output and returns the exit status (128 + signal when a signal ended
    // it; -1 when it did not end within `limit` and was killed).
    int wait(std::chrono::seconds limit = std::chrono::seconds(120));

    const std::string& output() const { return output_; }

private:
    // Reads once, waiting up to `milliseconds`; false when the terminal is closed.
    bool readSome(int milliseconds);

    pid_t pid_ = -1;
    int master_ = -1;
    bool closed_ = false;
    bool reaped_ = false;
    int status_ = -1;
    std::string output_;
};

}  // namespace vantrel::test
