#pragma once
// Fixtures for operation-log tests: sample entries, raw file access, and two shell scripts that
// write and check a hash-chained log with standard tools only (printf, sed, sha256sum), so the
// tests prove the chain is the documented one and not merely whatever our own encoder does.

#include <string>
#include <string_view>
#include <vector>

#include "core/OperationLog.hpp"

namespace vantrel::test {

// Entry number `n`: action "clean", path "/Users/sam/Library/Caches/item-{n}", size n × 100, moved
// to the Trash, successful, one second after the previous number, one fixed session.
OperationLog::Entry sampleLogEntry(int n);

// The whole file; empty when it cannot be read.
std::string readFileBytes(const std::string& path);
// Replaces the file's contents; aborts the test program when that fails.
void writeFileBytes(const std::string& path, std::string_view bytes);
// Pieces between line feeds; a final line without a line feed is a piece, an empty tail is not.
std::vector<std::string> splitLines(std::string_view text);

struct ShellResult {
    int status = -1;  // exit status of sh, -1 when it could not run
    std::string output;
};
// Runs `script` with /bin/sh; `arguments` become $1, $2, … (quoted, never interpreted).
ShellResult runShell(const std::string& script, const std::vector<std::string>& arguments = {});

// Writes `count` chained entries to `logPath` and the matching totals file to `totalsPath` with a
// shell script that follows the documented line format by hand.
ShellResult writeChainWithStandardTools(const std::string& logPath, const std::string& totalsPath, int count);
// Checks every line's "prevHash" against sha256sum of the line before it. Output:
// "lines={n} mismatches={m} last={hash of the last line}".
ShellResult checkChainWithStandardTools(const std::string& logPath);

}  // namespace vantrel::test
