// `vantrel-cli log verify` and `vantrel-cli log export <path> [--csv]`: check the operation log's
// chain, or write the whole log to a file. Both only read the log.
#include <algorithm>
#include <ostream>

#include "cli/Cli.hpp"
#include "core/OperationLog.hpp"
#include "core/PathText.hpp"

namespace vantrel::cli {

namespace {

void printLine(Context& context, const std::string& text) {
    const std::string line = text + "\n";
    context.out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void verify(Context& context) {
    const auto status = OperationLog::shared().verifyChain();
    if (status.firstBrokenLine)
        fail(context,
             "BROKEN at entry " + std::to_string(*status.firstBrokenLine) +
                 ": the log was edited or an entry was removed.",
             4);
    if (status.truncated) fail(context, "BROKEN: entries are missing from the start or the end of the log.", 4);
    printLine(context, "OK \u2014 " + std::to_string(status.verified) + " entries verified, " +
                           std::to_string(status.unchained) + " not chained.");
}

void exportLog(Context& context, const std::vector<std::string>& args) {
    if (args.size() < 2) fail(context, "log export needs a destination path.", 2);
    // The destination is always the argument right after "export", even when it looks like an option.
    // "." and ".." are removed from the text first, so the file written and the path printed are
    // the same plain absolute path, and a folder named only on the way need not exist.
    const std::string destination = PathText::standardize(PathText::absolute(PathText::expandTilde(args[1])));
    const bool csv = std::find(args.begin(), args.end(), "--csv") != args.end();
    const auto written =
        OperationLog::shared().exportLog(destination, csv ? OperationLog::ExportFormat::csv : OperationLog::ExportFormat::jsonl);
    if (!written) fail(context, "Export failed: " + written.error().description, 1);
    printLine(context, "Wrote " + destination);
}

}  // namespace

void runLog(Context& context, const std::vector<std::string>& args) {
    if (args.empty() || (args[0] != "verify" && args[0] != "export")) fail(context, usage, 2);
    if (args[0] == "verify") verify(context);
    else exportLog(context, args);
}

}  // namespace vantrel::cli
