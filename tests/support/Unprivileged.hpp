#pragma once
// Runs a piece of test code as an unprivileged user. CI runs as root, and root ignores file
// permissions, so every "permission denied" case runs its operation in a forked child that has
// dropped to nobody/nogroup. The child cannot report through GoogleTest; the body returns text
// instead (for example "ok", or one line per observation) and the parent asserts on it.
//
//   auto r = test::runUnprivileged([&] { return std::to_string(openFails(path)); });
//   ASSERT_TRUE(r.completed) << r.output;
//   EXPECT_EQ(r.output, "1");

#include <cstdint>
#include <functional>
#include <string>

namespace vantrel::test {

struct UnprivilegedResult {
    // The child dropped its privileges (or had none), ran the body and exited normally.
    bool completed = false;
    // The body's text, or a description of what went wrong when `completed` is false.
    std::string output;
    // The user and group ids the body ran as.
    uint32_t userID = 0;
    uint32_t groupID = 0;
};

// The account the child drops to: "nobody" / "nogroup" (65534 when the user database lacks them).
uint32_t unprivilegedUserID();
uint32_t unprivilegedGroupID();
bool runningAsRoot();

// Forks; in the child, when running as root, clears the supplementary groups and sets real,
// effective and saved group and user ids to the unprivileged account, then checks that root
// cannot be regained. A process that is not root runs the body as itself (it is already
// unprivileged). The body's return value (or the text of an exception it threw) travels back
// through a pipe. The child never returns into the test program; it ends with _exit. Fork while the
// test's other threads are idle (see ChildReport.hpp); a child still running after two minutes is
// killed and reported.
UnprivilegedResult runUnprivileged(const std::function<std::string()>& body);

}  // namespace vantrel::test
