#pragma once
// Reading a process's status line from the kernel's process table.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::ProcStat {

// The start time (field 22, clock ticks after boot) of process `pid`; none when it is gone.
std::optional<uint64_t> startTime(int pid);
// The same from the text of a status line. The command name in parentheses may itself hold spaces
// and parentheses, so fields are counted from the last ")".
std::optional<uint64_t> startTimeFromStatLine(std::string_view line);

}  // namespace vantrel::ProcStat
