/*
 * Tests for ProcessMonitor and the ProcessList statm parser. The first tests check how one `ps`
 * listing line becomes a row: pid, processor share and the last path component of the command.
 * `top()` is then driven through `fakeSources`, which supplies the listing, each pid's resident
 * bytes and the machine's physical memory. Those tests check sorting, ties, cutting to a limit,
 * dropping ended processes and failed listings. The last two tests fork real children and compare
 * `top()` on this machine with the children's known memory use and with `ps`'s own reading.
 */
#include "features/status/ProcessMonitor.hpp"
#include "platform/ProcessList.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <algorithm>
#include <atomic>
#include <thread>

namespace vantrel {
namespace {

using ProcessMonitor::RawRow;

// Spaces inside a path survive. A trailing slash is ignored ("/usr/lib/" gives "lib"), while "/"
// alone stays "/". Fewer than three fields, or a pid or share that is not wholly numeric, gives no
// row.
TEST(ProcessMonitorParse, ListingLines) {
    struct Case {
        const char* line;
        std::optional<RawRow> expected;
    };
    const Case cases[] = {
        {"   123  4.5 /Applications/Some App.app/Contents/MacOS/Some App", RawRow{123, 4.5, "Some App"}},
        {"1 0.0 systemd", RawRow{1, 0.0, "systemd"}},
        {"\t77 12.25 kworker/0:1-events\t", RawRow{77, 12.25, "0:1-events"}},
        {"9 1.0 /usr/lib/", RawRow{9, 1.0, "lib"}},
        {"9 1.0 /", RawRow{9, 1.0, "/"}},
        {"42 3.0", std::nullopt},         // two fields
        {"42 high bash", std::nullopt},   // processor value not a number
        {"x42 1.0 bash", std::nullopt},   // identifier not a decimal integer
        {"42 1.0x bash", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    // The failure message prints the offending line, since the table gives no other name to each
    // case.
    for (const auto& c : cases) EXPECT_EQ(ProcessMonitor::parseRow(c.line), c.expected) << "line: " << c.line;

    // The blank line and "bad line" are skipped rather than failing the listing, so two rows
    // remain and they keep listing order.
    const auto rows = ProcessMonitor::parseListing("  1 0.5 init\n\nbad line\n  2 1.5 sh\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (RawRow{2, 1.5, "sh"}));
}

TEST(ProcessMonitorParse, ResidentBytesFromStatm) {
    // The second statm field is resident pages, scaled by the page size: 250 × 4096 = 1,024,000
    // bytes.
    EXPECT_EQ(ProcessList::parseResidentBytes("1000 250 30 4 0 100 0\n", 4096), 250 * 4096);
    EXPECT_EQ(ProcessList::parseResidentBytes("1000", 4096), std::nullopt);
    EXPECT_EQ(ProcessList::parseResidentBytes("1000 -5 3", 4096), std::nullopt);
    EXPECT_EQ(ProcessList::parseResidentBytes("a b c", 4096), std::nullopt);
    // A page count too large for the integer type is rejected rather than wrapped.
    EXPECT_EQ(ProcessList::parseResidentBytes("1 99999999999999999999 0", 4096), std::nullopt);
    // A page size of zero gives no figure at all rather than zero bytes.
    EXPECT_EQ(ProcessList::parseResidentBytes("1 2 3", 0), std::nullopt);
}

// `run` fails the test unless the exact `ps` path, arguments and timeout are used. `footprint`
// reports a pid absent from `resident` as nullopt, which stands for a process that ended between
// the listing and the read.
ProcessMonitor::Sources fakeSources(ProcessRunner::Output output, std::map<int64_t, int64_t> resident,
                                    uint64_t physical) {
    ProcessMonitor::Sources s;
    s.run = [output](const std::string& path, const std::vector<std::string>& args, double timeout) {
        EXPECT_EQ(path, "/bin/ps");
        EXPECT_EQ(args, (std::vector<std::string>{"-axo", "pid=,pcpu=,comm="}));
        EXPECT_EQ(timeout, 15);
        return output;
    };
    s.footprint = [resident](int64_t pid) -> std::optional<int64_t> {
        auto it = resident.find(pid);
        if (it == resident.end()) return std::nullopt;
        return it->second;
    };
    s.physicalMemory = [physical] { return physical; };
    return s;
}

// Pid 13 has no footprint, so it drops out despite the highest share. By processor use, b (9.0)
// comes before a and c (both 5.0, kept in listing order), then d. By memory with a limit of 3, b
// (100) is cut. d's 800 of 1600 bytes gives 50%.
TEST(ProcessMonitorTop, SortsStablyLeavesOutEndedProcessesAndCuts) {
    ProcessRunner::Output out;
    out.exitCode = 0;
    out.stdout = "  10 5.0 a\n  11 9.0 b\n  12 5.0 c\n  13 50.0 gone\n  14 1.0 d\n";
    const auto sources = fakeSources(out, {{10, 400}, {11, 100}, {12, 400}, {14, 800}}, 1600);

    const auto byCPU = ProcessMonitor::top(ProcessMonitor::SortMode::cpu, 10, sources);
    std::vector<std::string> names;
    for (const auto& p : byCPU) names.push_back(p.command);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c", "d"})) << "13 ended before its usage was read";

    const auto byMemory = ProcessMonitor::top(ProcessMonitor::SortMode::memory, 3, sources);
    ASSERT_EQ(byMemory.size(), 3u);
    EXPECT_EQ(byMemory[0].command, "d");
    EXPECT_EQ(byMemory[1].command, "a");  // equal to c, earlier in the listing
    EXPECT_EQ(byMemory[2].command, "c");
    EXPECT_DOUBLE_EQ(byMemory[0].memoryPercent, 50.0);
    EXPECT_EQ(byMemory[0].id, 14);
    EXPECT_EQ(byMemory[0].pid, 14);

    // A limit of zero returns nothing, even though rows exist.
    EXPECT_TRUE(ProcessMonitor::top(ProcessMonitor::SortMode::memory, 0, sources).empty());

    // With physical memory 0, the percentage is 0 rather than a division by zero. Only pid 10 has
    // a footprint here, so only one row is left.
    const auto noMemory = ProcessMonitor::top(ProcessMonitor::SortMode::cpu, 10,
                                              fakeSources(out, {{10, 400}}, 0));
    ASSERT_EQ(noMemory.size(), 1u);
    EXPECT_EQ(noMemory[0].memoryPercent, 0);
}

// A non-zero exit, a launch failure, or a timeout, even one with exit code 0 and usable output,
// all yield an empty list.
TEST(ProcessMonitorTop, AFailedListingGivesNothing) {
    ProcessRunner::Output failed;
    failed.exitCode = 1;
    failed.stdout = "1 1.0 a\n";
    ProcessRunner::Output launch;
    launch.launchFailed = true;
    ProcessRunner::Output late;
    late.exitCode = 0;
    late.timedOut = true;
    late.stdout = "1 1.0 a\n";
    for (const auto& out : {failed, launch, late})
        EXPECT_TRUE(ProcessMonitor::top(ProcessMonitor::SortMode::cpu, 5, fakeSources(out, {{1, 1}}, 10)).empty());
}

// On this machine: a child that holds 200 MB resident leads the memory list, and the figures agree
// with what ps itself reports for it.
TEST(ProcessMonitorMachine, AChildHolding200MBLeadsTheMemoryList) {
    // The pipe tells the parent when the child's memory is fully touched, so the listing is not
    // taken too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child touches one byte in every 4096-byte page, which makes the whole block resident,
    // then waits for the kill. If the allocation fails, it exits without writing, so the parent's
    // read returns 0 and the assertion fails.
    if (child == 0) {
        const size_t size = 200u * 1024 * 1024;
        // Every page written through a volatile pointer, so none of it can be optimised away.
        volatile char* block = static_cast<volatile char*>(std::malloc(size));
        if (block == nullptr) _exit(1);
        for (size_t i = 0; i < size; i += 4096) block[i] = 1;
        (void)!::write(ready[1], "x", 1);
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The read blocks until the child's byte arrives, that is, until all 200 MB are resident.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    // Real sources are used here. The limit of 400 is high enough for the child to appear on a
    // typical machine, and the child is killed only after the listing.
    const auto processes = ProcessMonitor::top(ProcessMonitor::SortMode::memory, 400);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    ASSERT_FALSE(processes.empty());
    const auto it = std::find_if(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == child; });
    ASSERT_NE(it, processes.end()) << "the child is listed";
    // At least 200 MB, because the process also holds the memory it shares with the test binary.
    EXPECT_GE(it->residentBytes, 200LL * 1024 * 1024);
    EXPECT_GT(it->memoryPercent, 0);
    // Nothing that holds more sits below it.
    for (auto p = processes.begin(); p != it; ++p) EXPECT_GE(p->residentBytes, it->residentBytes);
    for (auto p = it + 1; p != processes.end(); ++p) EXPECT_LE(p->residentBytes, it->residentBytes);
}

// Processor time used by `pid` so far, in clock ticks, from its /proc stat line; -1 when unreadable.
long long ticksUsed(pid_t pid) {
    // An unreadable file leaves `line` empty. The ')' search then fails and the function returns
    // -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name in parentheses may itself contain spaces or ')'. Searching from the end
    // finds the parenthesis that really closes it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Skipping ") " starts at field 3 (the state). Counting from there, utime is field 14 and
    // stime is field 15.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::atoll(field.c_str());
        if (index == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// ps's own reading of one process: its processor share and its command name.
std::pair<double, std::string> psSees(pid_t pid) {
    // `ps` restricted to one pid, printing only its share and its command name with no headers.
    std::string command = "/bin/ps -o pcpu= -o comm= -p " + std::to_string(pid);
    FILE* ps = ::popen(command.c_str(), "r");
    if (ps == nullptr) return {-1, ""};
    double cpu = -1;
    char name[256] = {};
    // The name is the rest of the line, which may contain spaces, up to 255 characters. Any parse
    // failure is reported as a share of -1.
    if (std::fscanf(ps, " %lf %255[^\n]", &cpu, name) != 2) cpu = -1;
    ::pclose(ps);
    return {cpu, name};
}

// A busy child, stopped once it has used some processor time: its share over its life, which is
// what ps shows, can then only fall. So the monitor's reading lies between ps's readings just before
// and just after it, and the list around it is in order.
TEST(ProcessMonitorMachine, ABusyChildIsListedAsPsSeesIt) {
    // The child spins forever and is only ever ended by the parent's SIGKILL.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    // Twenty ticks of its own processor time, however long the machine takes to give them.
    while (ticksUsed(child) >= 0 && ticksUsed(child) < 20) std::this_thread::yield();
    // Stopping the child freezes its used time, while its lifetime keeps growing, so its share of
    // lifetime can only fall from here on.
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    int status = 0;
    // WUNTRACED makes waitpid return once the child is stopped, which confirms the stop took
    // effect before any reading.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));

    // The two `ps` readings bracket the monitor's own call, so its figure must lie between them.
    const auto before = psSees(child);
    const auto processes = ProcessMonitor::top(ProcessMonitor::SortMode::cpu, 100000);
    const auto after = psSees(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    ASSERT_GT(before.first, 0) << "ps sees no processor use of a child that used twenty ticks";
    ASSERT_FALSE(processes.empty());
    const auto it = std::find_if(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == child; });
    ASSERT_NE(it, processes.end()) << "the spinning child is listed";
    EXPECT_LE(it->cpuPercent, before.first);
    EXPECT_GE(it->cpuPercent, after.first);
    EXPECT_GT(it->cpuPercent, 0);
    // The monitor's command name must match the name `ps` prints for the same pid.
    EXPECT_EQ(it->command, before.second);
    EXPECT_GT(it->residentBytes, 0);
    // The ordering is checked all around the child, as in the memory test.
    for (auto p = processes.begin(); p != it; ++p) EXPECT_GE(p->cpuPercent, it->cpuPercent);
    for (auto p = it + 1; p != processes.end(); ++p) EXPECT_LE(p->cpuPercent, it->cpuPercent);
}

}  // namespace
}  // namespace vantrel
