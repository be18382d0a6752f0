// `vantrel processes [--sort cpu|memory] [--top N] [--json]`: the busiest processes, by processor
// share (as ps reports it) or by resident memory.
//
// JSON (one document): {"sort": "cpu"|"memory", "processes": [{"id", "pid", "command", "cpuPercent",
//   "memoryPercent", "residentBytes"}]}.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "core/ByteSizeFormatter.hpp"
#include "features/status/ProcessMonitor.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::frontend {

namespace {

struct ProcessesOptions {
    std::string sort = "cpu";
    int64_t top = 10;
};

int runProcesses(Run& run, const ProcessesOptions& options) {
    const auto mode = options.sort == "memory" ? ProcessMonitor::SortMode::memory : ProcessMonitor::SortMode::cpu;
    const auto processes = ProcessMonitor::top(mode, options.top);
    // A running system always has processes, this one included: an empty list means /proc could
    // not be read, whichever form the result takes.
    if (processes.empty()) run.output.fail("No process list could be read.", ExitStatus::failed);
    if (run.output.json()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& p : processes)
            list.push_back({{"id", p.id},
                            {"pid", p.pid},
                            {"command", p.command},
                            {"cpuPercent", p.cpuPercent},
                            {"memoryPercent", p.memoryPercent},
                            {"residentBytes", p.residentBytes}});
        run.output.emit({{"sort", options.sort}, {"processes", list}});
        return ExitStatus::done;
    }
    run.output.line(run.output.bold(fmt::format("{:>8}  {:>6}  {:>6}  {:>10}  {}", "PID", "CPU %", "MEM %", "MEMORY", "COMMAND")));
    for (const auto& p : processes)
        run.output.line(fmt::format("{:>8}  {:>6.1f}  {:>6.1f}  {:>10}  {}", p.pid, p.cpuPercent, p.memoryPercent,
                                    ByteSizeFormatter::format(p.residentBytes), p.command));
    return ExitStatus::done;
}

}  // namespace

void addProcessesCommand(Registry& registry) {
    auto options = std::make_shared<ProcessesOptions>();
    auto& command = registry.add("processes", "List the processes that use the most processor time or memory",
                                 [options](Run& run) { return runProcesses(run, *options); });
    command.add_option("--sort", options->sort, "Order by cpu (default) or memory")
        ->check(CLI::IsMember({"cpu", "memory"}));
    command.add_option("--top", options->top, "How many to list (default 10)")->check(CLI::Range(int64_t{1}, int64_t{100000}));
}

}  // namespace vantrel::frontend
