// `vantrel browse [PATH]`: an interactive disk-usage browser in the terminal (PATH defaults to the
// home folder; "/" is allowed). Each folder's children are listed by size with bars, shares and item
// counts, measured by the storage analysis session on the folder's own volume; hidden items, sort
// order and sizes as bytes switch with a key; `d` moves the selected item to the Trash through the
// safe file deleter, and on quitting the session and the `vantrel putback SESSION` command that
// undoes the removals are printed. Needs a terminal on standard input and output; there is no
// --json form (`vantrel analyze --json` is the scriptable listing).
#include <CLI/CLI.hpp>

#include <clocale>
#include <cstring>
#include <functional>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/browse/Browser.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/Terminal.hpp"

#ifdef VANTREL_TEST_HOOKS
#include <chrono>
#include <thread>
#endif

namespace vantrel::frontend {

namespace {

struct BrowseCommandOptions {
    std::string path;
};

#ifdef VANTREL_TEST_HOOKS
// Test builds only: while the file named by VANTREL_TEST_MEASURE_GATE exists, every measurement
// waits before it walks, so that an end-to-end test can see a measurement in progress and cancel it
// without depending on how fast the disk is. The wait ends as soon as the measurement is cancelled.
std::function<void(DiskScanner::Token&)> measureGate() {
    const auto gate = Terminal::environmentValue("VANTREL_TEST_MEASURE_GATE");
    if (!gate || gate->empty()) return {};
    return [path = *gate](DiskScanner::Token& token) {
        while (FileSystem::exists(path) && !token.isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
}
#else
std::function<void(DiskScanner::Token&)> measureGate() { return {}; }
#endif

int runBrowse(Run& run, const BrowseCommandOptions& options) {
    auto& output = run.output;
    auto& context = run.context;
    if (output.json())
        output.fail("browse is interactive and has no JSON form; vantrel analyze --json lists a folder.",
                    ExitStatus::usage);
    const std::string folder = PathText::standardize(
        PathText::absolute(PathText::expandTilde(options.path.empty() ? Paths::home() : options.path)));
    const auto status = FileSystem::status(folder);
    if (!status || !status->isDirectory()) output.fail("Not a folder: " + PathText::displayable(folder), ExitStatus::failed);
    if (!context.inputIsTerminal || !context.outputIsTerminal)
        output.fail("vantrel browse needs a terminal; vantrel analyze prints the same listing.", ExitStatus::usage);

    // Wide characters, block bars and arrows in a UTF-8 locale; plain ASCII in any other.
    std::setlocale(LC_ALL, "");
    const char* codeset = std::setlocale(LC_CTYPE, nullptr);
    const bool unicode = codeset != nullptr && (std::strstr(codeset, "UTF-8") != nullptr ||
                                                std::strstr(codeset, "utf8") != nullptr ||
                                                std::strstr(codeset, "UTF8") != nullptr ||
                                                std::strstr(codeset, "utf-8") != nullptr);

    browse::BrowseOptions browseOptions;
    browseOptions.folder = folder;
    browseOptions.colour = !context.noColor;
    browseOptions.unicode = unicode;
    browseOptions.beforeMeasure = measureGate();
    const auto outcome = browse::browse(run, browseOptions);

    if (outcome.moved > 0 && outcome.sessionID) {
        output.line("Moved " + std::to_string(outcome.moved) + " items (" + ByteSizeFormatter::format(outcome.movedBytes) +
                    ") to the Trash.");
        output.line("Session: " + outcome.sessionID->string());
        output.line("Put back with: vantrel putback " + outcome.sessionID->string());
    }
    return run.stop.stop_requested() ? ExitStatus::interrupted : ExitStatus::done;
}

}  // namespace

void addBrowseCommand(Registry& registry) {
    auto options = std::make_shared<BrowseCommandOptions>();
    auto& command = registry.add("browse", "Browse disk usage folder by folder in the terminal, and move what you choose to the Trash",
                                 [options](Run& run) { return runBrowse(run, *options); });
    command.add_option("path", options->path, "The folder to start in (default: your home folder)");
}

}  // namespace vantrel::frontend
