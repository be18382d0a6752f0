#pragma once
// Runs several pieces of test code at the same time, each in a forked child process, for tests of
// what happens when separate processes work on the same files. All children are released together
// once every one of them is ready, so their work really overlaps. Like runUnprivileged, a child
// reports through the text its body returns; the parent asserts on it.

#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {

struct ChildOutcome {
    // The child ran its body and exited normally.
    bool completed = false;
    // The body's text, or a description of what went wrong when `completed` is false.
    std::string output;
};

// One outcome per body, in the order given. Children end with _exit and never return into the
// test program.
std::vector<ChildOutcome> runInParallelChildren(const std::vector<std::function<std::string()>>& bodies);

}  // namespace vantrel::test
