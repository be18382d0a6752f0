#pragma once
// A program run by a test alongside itself: started with posix_spawn (no fork of the threaded test
// program), its standard input a pipe the test keeps open until it releases the program, its standard
// output a pipe the test reads line by line. For attacks on a service that need a real, separate
// process — another user's, one with an injected library, one that holds connections open.
//
//   test::SpawnedProcess p(test::asUser(60001, {"/usr/bin/python3", "-c", script, socketPath}));
//   auto line = p.readLine(std::chrono::seconds(20));   // the program's report
//   p.release();                                        // its standard input reaches its end
//   EXPECT_EQ(p.wait(), 0);

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

class SpawnedProcess {
public:
    // `environment` entries ("NAME=value") are added to the test program's own environment, in
    // place of any variable of the same name.
    explicit SpawnedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    // Releases the program and waits for it; one still running after 30 seconds is killed.
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line the program wrote (without its line feed); none when it ended its output or
    // wrote no whole line within `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Sends one line to the program.
    bool writeLine(const std::string& line);
    // Reads whatever the program has written so far without waiting, so that a program writing more
    // than a pipe holds never blocks while the test watches something else; readLine returns it later.
    void collectOutput();
    // Closes the program's standard input.
    void release();
    // The exit status (128 + signal when killed); -1 when it did not end within `limit` (it is
    // then killed). What the program writes meanwhile is collected, so it never blocks on its output.
    int wait(std::chrono::seconds limit = std::chrono::seconds(30));

private:
    // Waits up to `limit` for output and appends what arrives to pending_; false once the output ended.
    bool readSome(int limitMilliseconds);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    bool reaped_ = false;
    int status_ = -1;
};

// `argv` run as the given user and group with no supplementary groups (through setpriv).
std::vector<std::string> asUser(uint32_t userID, uint32_t groupID, const std::vector<std::string>& argv);

}  // namespace vantrel::test
