/*
 * Tests ProcStat, which extracts a process's start time from its stat line and reads that line for
 * a live process id.
 */
#include "platform/linux/ProcStat.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vantrel {
namespace {

TEST(ProcStat, StartTimeIsFieldTwentyTwoCountedFromTheLastParenthesis) {
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654321 20 21\n";
    struct Case {
        std::string line;
        std::optional<uint64_t> start;
    } cases[] = {
        {"42 (sleep)" + tail, 987654321u},
        // A command name may itself hold spaces and parentheses.
        {"42 (a) b (c d)" + tail, 987654321u},
        {"42 ())" + tail, 987654321u},
        {"42 (sleep) S 1 2 3", std::nullopt},  // cut short
        {"42 sleep" + tail, std::nullopt},     // no parentheses at all
        {"42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 20", std::nullopt},
        {"42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99999999999999999999999 20", std::nullopt},
        {"", std::nullopt},
    };
    // Fields are counted from the last ')'. The state S is field 3, and the eighteen numbers after
    // it are fields 4 to 21, so 987654321 is field 22. Negative, overflowing or missing values
    // give nothing.
    for (const auto& c : cases) EXPECT_EQ(ProcStat::startTimeFromStatLine(c.line), c.start) << c.line;
}

TEST(ProcStat, ReadsTheRunningProcessAndNothingForAMissingOne) {
    auto mine = ProcStat::startTime(::getpid());
    ASSERT_TRUE(mine);
    EXPECT_GT(*mine, 0u);
    // Reading the same process twice must give the same value.
    EXPECT_EQ(ProcStat::startTime(::getpid()), mine);  // stable for one process
    // Id 0, a negative id and an id with no running process all yield nothing.
    EXPECT_FALSE(ProcStat::startTime(0));
    EXPECT_FALSE(ProcStat::startTime(-1));
    EXPECT_FALSE(ProcStat::startTime(999999999));
}

}  // namespace
}  // namespace vantrel
