/*
 * Turns the text output of a process listing into rows and joins each row with a per-process
 * memory figure to rank processes. parseListing splits the text at newlines and passes each line
 * to parseRow. parseRow takes the process id and the processor percentage as the first two
 * blank-separated pieces and keeps the rest of the line as the command, cut down to its last path
 * component. top runs the listing through the injected runner, drops rows whose footprint lookup
 * gives nothing, derives each memory percentage from the machine's physical memory, sorts stably
 * and cuts the list to the limit. topAsync runs top on its own thread with its own copy of the
 * sources.
 */
#include "features/status/ProcessMonitor.hpp"

#include <algorithm>
#include <charconv>

#include "platform/MetricSources.hpp"
#include "platform/ProcessList.hpp"

namespace vantrel::ProcessMonitor {

namespace {

// Only spaces and tabs are stripped from both ends; any other whitespace stays part of the text.
std::string_view trimBlanksAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The next blank-separated piece, skipping a run of blanks before it.
std::string_view nextPiece(std::string_view& rest) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // With no later blank, end is npos, so the piece is the whole rest and the rest becomes empty;
    // " 42  3.0 x" gives "42" and leaves "  3.0 x".
    const auto end = rest.find(' ');
    const auto piece = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return piece;
}

// The last component of a path: "a/b/c" → "c", "a/b/" → "b", "/" → "/".
std::string_view lastPathComponent(std::string_view path) {
    // Trailing slashes are dropped first, keeping at least one character, so "a/b/" becomes "a/b"
    // and rfind then yields "b"; a lone "/" is kept as it is.
    if (path.empty()) return path;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Example: "  123 4.5 /usr/bin/some tool" gives pid 123, cpuPercent 4.5 and command "some tool",
// because the command piece runs to the end of the line, blanks included.
std::optional<RawRow> parseRow(std::string_view line) {
    line = trimBlanksAndTabs(line);
    if (line.empty()) return std::nullopt;
    std::string_view rest = line;
    const auto pidText = nextPiece(rest);
    const auto cpuText = nextPiece(rest);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto commandText = rest;  // the rest of the line, blanks and all
    // A line holding only an id and a percentage, or only one piece, is rejected here.
    if (pidText.empty() || cpuText.empty() || commandText.empty()) return std::nullopt;

    RawRow row;
    {
        // from_chars must use up the whole piece: "12a" stops before the 'a' and is rejected, and
        // a value beyond int64_t gives an error code.
        const auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), row.pid);
        if (ec != std::errc() || end != pidText.data() + pidText.size()) return std::nullopt;
    }
    {
        // from_chars for a double ignores the locale, so "4,5" stops at the comma and the row is
        // rejected.
        const auto [end, ec] = std::from_chars(cpuText.data(), cpuText.data() + cpuText.size(), row.cpuPercent);
        if (ec != std::errc() || end != cpuText.data() + cpuText.size()) return std::nullopt;
    }
    const auto name = lastPathComponent(commandText);
    row.command = std::string(name.empty() ? commandText : name);
    return row;
}

// Each line is handled, including a last line without a newline; empty and malformed lines are
// skipped without notice.
std::vector<RawRow> parseListing(std::string_view text) {
    std::vector<RawRow> rows;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto row = parseRow(line)) rows.push_back(std::move(*row));
    }
    return rows;
}

Sources systemSources() {
    Sources sources;
    sources.run = ProcessRunner::blockingRunner();
    sources.footprint = [](int64_t pid) -> std::optional<int64_t> {
        // Process ids outside 1…INT32_MAX are refused before narrowing to int, so no id is
        // truncated into a different process.
        if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
        return ProcessList::physicalFootprint(static_cast<int>(pid));
    };
    sources.physicalMemory = [] { return MetricSources::system()->physicalMemory(); };
    return sources;
}

std::vector<ProcessInfo> top(SortMode sort, int64_t limit, const Sources& sources) {
    // A non-positive limit or a missing runner returns at once, without starting the listing
    // program.
    if (limit <= 0 || !sources.run) return {};
    // The empty headers ("pid=" and so on) suppress the header line, so every output line is a
    // data row.
    const auto output = sources.run(listingProgram, {"-axo", "pid=,pcpu=,comm="}, listingTimeoutSeconds);
    // A launch failure, a timeout or a non-zero exit all yield an empty list; partial output is
    // not used.
    if (output.launchFailed || output.timedOut || output.exitCode != 0) return {};

    // Physical memory is read once per call; when no source is set it is 0, which makes every
    // memory percentage 0 instead of a division by zero.
    const uint64_t physical = sources.physicalMemory ? sources.physicalMemory() : 0;
    std::vector<ProcessInfo> processes;
    for (auto& row : parseListing(output.stdout)) {
        const auto resident = sources.footprint ? sources.footprint(row.pid) : std::nullopt;
        if (!resident) continue;  // ended meanwhile, or its usage cannot be read
        ProcessInfo info;
        info.id = row.pid;
        info.pid = row.pid;
        info.command = std::move(row.command);
        info.cpuPercent = row.cpuPercent;
        info.residentBytes = *resident;
        // Example: 524,288,000 resident bytes on a machine with 17,179,869,184 bytes gives about
        // 3.05.
        info.memoryPercent = physical == 0 ? 0 : static_cast<double>(*resident) / static_cast<double>(physical) * 100.0;
        processes.push_back(std::move(info));
    }
    // Both sorts are descending and stable, so processes with equal keys keep the order of the
    // listing.
    if (sort == SortMode::cpu)
        std::stable_sort(processes.begin(), processes.end(),
                         [](const ProcessInfo& a, const ProcessInfo& b) { return a.cpuPercent > b.cpuPercent; });
    else
        std::stable_sort(processes.begin(), processes.end(),
                         [](const ProcessInfo& a, const ProcessInfo& b) { return a.residentBytes > b.residentBytes; });
    if (static_cast<int64_t>(processes.size()) > limit) processes.resize(static_cast<size_t>(limit));
    return processes;
}

// The sources are moved into the task, so the worker thread owns its copy; std::launch::async
// forces a new thread.
std::future<std::vector<ProcessInfo>> topAsync(SortMode sort, int64_t limit, Sources sources) {
    return std::async(std::launch::async,
                      [sort, limit, sources = std::move(sources)] { return top(sort, limit, sources); });
}

}  // namespace vantrel::ProcessMonitor
