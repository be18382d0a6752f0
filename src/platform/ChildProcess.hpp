#pragma once
// A started child process and the read ends of its standard output and standard error pipes.
// This is the operating-system half of the process runner: starting (no shell, no search path),
// waiting, signalling and reaping. The policy (time-outs, collectors, logging) lives in core.
//
// The process id stays reserved for this child until reap(): waitUntilExited() waits without
// reaping, and signal() refuses once the child has been reaped, so a time-out can never hit an
// unrelated process that happened to get the same id.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel {

// The read end of a pipe from a child. Not thread-safe: one reader per pipe.
class PipeReadEnd {
public:
    enum class Status { data, endOfStream, idle, failed };

    explicit PipeReadEnd(int fd) : fd_(fd) {}
    ~PipeReadEnd();
    PipeReadEnd(const PipeReadEnd&) = delete;
    PipeReadEnd& operator=(const PipeReadEnd&) = delete;

    // Waits at most `timeoutMilliseconds` for the pipe to become readable, then appends whatever is
    // available to `buffer`. `data`: bytes were appended; `endOfStream`: every writer has closed
    // its end; `idle`: nothing arrived in time; `failed`: the pipe cannot be read any more.
    Status readAvailable(std::string& buffer, int timeoutMilliseconds);

private:
    int fd_;
};

class ChildProcess {
public:
    enum class Signal { terminate, kill };

    // Starts `executablePath` with argv = [executablePath, arguments...] and the current environment;
    // standard input from the null device, standard output and standard error each to a new pipe,
    // no other descriptor of this process inherited, signal dispositions and mask reset to the
    // defaults. The error carries the POSIX number and its description.
    static Expected<std::unique_ptr<ChildProcess>> spawn(const std::string& executablePath,
                                                         const std::vector<std::string>& arguments);

    // Kills and reaps a child that was never reaped, so no zombie is left behind on an early exit.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    PipeReadEnd& standardOutput() { return *stdout_; }
    PipeReadEnd& standardError() { return *stderr_; }

    // Blocks until the child has ended, leaving it unreaped.
    void waitUntilExited();
    // True once the child has ended (reaped or not); never blocks.
    bool hasExited();
    // Sends the signal unless the child has been reaped. True when it was sent.
    bool signal(Signal which);
    // Reaps the child (waiting for it if needed) and returns its termination status: the exit
    // status, or the number of the signal that ended it. Later calls return the same value.
    int reap();

private:
    ChildProcess(int pid, int stdoutFd, int stderrFd);

    int pid_;
    std::unique_ptr<PipeReadEnd> stdout_;
    std::unique_ptr<PipeReadEnd> stderr_;
    std::mutex lock_;
    bool reaped_ = false;
    int status_ = -1;
};

}  // namespace vantrel
