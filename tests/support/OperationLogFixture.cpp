/*
 * Test helpers for operation-log tests: numbered sample entries, whole-file read and write, line
 * splitting, and a runner that hands a script to /bin/sh with quoted arguments and returns its
 * merged output and exit status. The two chain functions pass fixed scripts through that runner,
 * so a log written or checked with printf, sed and sha256sum can be compared with the project's
 * own code.
 */
#include "support/OperationLogFixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vantrel::test {

// Every field follows from n alone. For example, n = 3 gives item-3, 300 bytes, 09:00:03Z and file
// number 1003, all in the same parsed session.
OperationLog::Entry sampleLogEntry(int n) {
    OperationLog::Entry e;
    e.sessionID = Uuid::parse("6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B");
    e.timestamp = *OperationLog::parseTimestamp("2025-03-14T09:00:00Z") + std::chrono::seconds(n);
    e.action = "clean";
    e.path = "/Users/sam/Library/Caches/item-" + std::to_string(n);
    e.sizeBytes = int64_t{n} * 100;
    e.mode = OperationLog::Mode::trash;
    e.outcome = OperationLog::Outcome::success;
    e.trashedPath = "/Users/sam/.Trash/item-" + std::to_string(n);
    e.trashedFileNumber = 1000 + static_cast<uint64_t>(n);
    return e;
}

// A missing or unreadable file leaves the stream failed and the iterator range empty, so the
// result is empty.
std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream is checked after close, so a failure while flushing is caught as well as one
    // while writing.
    if (!out) {
        std::fprintf(stderr, "fixture: writing %s failed\n", path.c_str());
        std::abort();
    }
}

// Cuts only at line feeds and keeps any carriage return. "a\n\nb" gives a, empty, b; "a\nb\n"
// gives a and b; empty text gives nothing.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {
// Wraps text in single quotes, where the shell expands nothing, and turns each quote inside into
// '\'' (close, escaped quote, reopen).
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}
}  // namespace

ShellResult runShell(const std::string& script, const std::vector<std::string>& arguments) {
    // popen passes the whole command to a shell again, so the script and each argument are quoted
    // for that outer shell. The word "sh" fills $0, so the arguments start at $1.
    std::string command = "/bin/sh -c " + shellQuoted(script) + " sh";
    for (const auto& a : arguments) command += " " + shellQuoted(a);
    command += " 2>&1";
    ShellResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status: when the low seven bits are zero, sh exited and its code sits
    // in bits 8–15, so exit 3 (0x300) gives 3. A death by signal gives -1.
    result.status = (status >= 0 && (status & 0x7f) == 0) ? (status >> 8) & 0xff : -1;
    return result;
}

ShellResult writeChainWithStandardTools(const std::string& logPath, const std::string& totalsPath, int count) {
    // The documented format, written out by hand: keys in ascending order, no spaces, "prevHash"
    // from the second line on, the hash taken over the line without its line feed.
    static const char* script = R"SH(
set -eu
log=$1; totals=$2; count=$3
: > "$log"
prev=""
i=1
trashed=0
while [ "$i" -le "$count" ]; do
  line="{\"action\":\"clean\",\"detail\":\"written by a script\",\"dryRun\":false,\"mode\":\"trash\",\"outcome\":\"success\",\"path\":\"/Users/sam/Library/Caches/script-$i\""
  if [ -n "$prev" ]; then line="$line,\"prevHash\":\"$prev\""; fi
  ts=$(printf '2025-04-01T10:%02d:%02dZ' $((i / 60 % 60)) $((i % 60)))
  line="$line,\"sessionID\":\"0A1B2C3D-4E5F-4061-8273-948596A7B8C9\",\"sizeBytes\":$((i * 1000)),\"timestamp\":\"$ts\",\"trashedPath\":\"/Users/sam/.Trash/script-$i\"}"
  printf '%s\n' "$line" >> "$log"
  prev=$(printf '%s' "$line" | sha256sum | cut -d' ' -f1)
  trashed=$((trashed + i * 1000))
  i=$((i + 1))
done
printf '{"accountingVersion":2,"freedBytes":0,"lastHash":"%s","legacyProcessedBytes":0,"operations":%s,"trashedBytes":%s}' "$prev" "$count" "$trashed" > "$totals"
)SH";
    return runShell(script, {logPath, totalsPath, std::to_string(count)});
}

ShellResult checkChainWithStandardTools(const std::string& logPath) {
    static const char* script = R"SH(
set -eu
n=0; bad=0; prev=""
while IFS= read -r line; do
  n=$((n + 1))
  recorded=$(printf '%s' "$line" | sed -n 's/.*"prevHash":"\([0-9a-f]*\)".*/\1/p')
  if [ "$n" -gt 1 ] && [ "$recorded" != "$prev" ]; then bad=$((bad + 1)); fi
  prev=$(printf '%s' "$line" | sha256sum | cut -d' ' -f1)
done < "$1"
printf 'lines=%s mismatches=%s last=%s' "$n" "$bad" "$prev"
)SH";
    return runShell(script, {logPath});
}

}  // namespace vantrel::test
