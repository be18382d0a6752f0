// `vantrel analyze [PATH] [--hidden] [--overview] [--top N] [--json]`: where the space of a folder
// goes, child by child (PATH defaults to the home folder), each child folder measured over its whole
// subtree on its own volume; hidden children are folded into one "Hidden Items" row unless --hidden.
// --overview shows the startup volume instead: the top-level roots, what the volume uses beyond
// them, and its free space. --top N adds the N largest files below PATH. Nothing is removed.
//
// JSON (one document):
//   {"generatedAt": ISO date, "folder": path (absent for the overview), "overview": bool,
//    "volume": {"name", "totalBytes", "freeBytes"}   (overview only, when the volume can be read),
//    "totalBytes": n,
//    "entries": [{"id", "url", "name", "sizeBytes", "isDirectory", "childCount", "isNavigable"}],
//    "largeFiles": [the same fields]   (only with --top),
//    "coverage": {"checkedPaths": [...], "issues": [{"path", "kind", "detail"}], "additionalIssueCount": n}}
#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"
#include "core/ScanCoverage.hpp"
#include "features/analyze/DiskScanner.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"

namespace vantrel::frontend {

namespace {

struct AnalyzeOptions {
    std::string path;
    bool hidden = false;
    bool overview = false;
    int top = 0;
};

nlohmann::json entryJSON(const DiskScanner::Entry& e) {
    nlohmann::json record = {{"sizeBytes", e.sizeBytes},
                             {"isDirectory", e.isDirectory},
                             {"childCount", e.childCount},
                             {"isNavigable", e.isNavigable}};
    putText(record, "id", e.id);
    putText(record, "url", e.url);
    putText(record, "name", e.name);
    return record;
}

int runAnalyze(Run& run, const AnalyzeOptions& options) {
    auto& output = run.output;
    if (options.overview && !options.path.empty())
        output.fail("A folder and --overview cannot be given together.", ExitStatus::usage);
    if (options.overview && options.top > 0) output.fail("--top needs a folder, not --overview.", ExitStatus::usage);
    if (options.top < 0) output.fail("--top needs a number of files from 1 up.", ExitStatus::usage);

    std::string folder;
    if (!options.overview) {
        folder = PathText::standardize(PathText::absolute(PathText::expandTilde(options.path.empty() ? Paths::home()
                                                                                                        : options.path)));
        const auto status = FileSystem::status(folder);
        if (!status || !status->isDirectory())
            output.fail("Not a folder: " + PathText::displayable(folder), ExitStatus::failed);
    }

    DiskScanner::Token token;
    // Ctrl-C cancels the walk; what was measured is not shown, as a cancelled measure is incomplete.
    std::stop_callback onInterrupt(run.stop, [&token] { token.cancel(); });
    ScanCoverageRecorder recorder;
    std::vector<DiskScanner::Entry> entries, largest;
    std::optional<DiskScanner::VolumeInfo> volume;
    {
        ProgressBar bar(run.context,
                        options.overview ? "Measuring the startup volume" : "Measuring " + PathText::displayable(folder));
        if (options.overview) {
            volume = DiskScanner::startupVolumeInfo();
            entries = DiskScanner::volumeOverview(&token, nullptr, &recorder);
        } else {
            entries = DiskScanner::scan(folder, options.hidden, &token, nullptr, &recorder);
            if (options.top > 0 && !token.isCancelled()) {
                bar.setPhase("Finding the largest files");
                largest = DiskScanner::largeFiles(folder, options.top, &token);
            }
        }
    }
    if (token.isCancelled() || run.stop.stop_requested()) {
        output.note("Interrupted: nothing was measured completely.");
        return ExitStatus::interrupted;
    }

    const ScanCoverage coverage = recorder.snapshot();
    int64_t total = 0;
    for (const auto& e : entries)
        if (e.id != DiskScanner::freeID) total += e.sizeBytes;

    if (output.json()) {
        nlohmann::json document = {{"generatedAt", isoDate(std::chrono::system_clock::now())},
                                   {"overview", options.overview},
                                   {"totalBytes", total},
                                   {"coverage", coverageJSON(coverage)}};
        auto rows = nlohmann::json::array();
        for (const auto& e : entries) rows.push_back(entryJSON(e));
        document["entries"] = rows;
        if (!options.overview) putText(document, "folder", folder);
        if (volume) {
            nlohmann::json info = {{"totalBytes", volume->totalBytes}, {"freeBytes", volume->freeBytes}};
            putText(info, "name", volume->name);
            document["volume"] = std::move(info);
        }
        if (options.top > 0) {
            auto files = nlohmann::json::array();
            for (const auto& e : largest) files.push_back(entryJSON(e));
            document["largeFiles"] = files;
        }
        output.emit(document);
        return ExitStatus::done;
    }

    using ByteSizeFormatter::format;
    if (options.overview) {
        const std::string name = volume ? volume->name : std::string(DiskScanner::defaultVolumeName);
        output.line(output.bold(PathText::displayable(name)) +
                    (volume ? "  " + format(volume->totalBytes) + " total" : std::string()));
    } else {
        output.line(output.bold(PathText::displayable(folder)) + "  " + format(total) + " in " +
                    std::to_string(entries.size()) + " items");
    }
    for (const auto& e : entries) {
        std::string text = "  " + format(e.sizeBytes) + "\t" + PathText::displayable(e.name);
        if (e.isNavigable) text += "/";
        if (e.isDirectory || e.id == DiskScanner::hiddenItemsID)
            text += output.dim("  (" + std::to_string(e.childCount) + " items)");
        output.line(text);
    }
    if (options.top > 0) {
        output.line("");
        output.line(output.bold("Largest files"));
        for (const auto& e : largest) output.line("  " + format(e.sizeBytes) + "\t" + PathText::displayable(e.url));
    }
    for (const auto& issue : coverage.issues)
        output.note("Could not read " + PathText::displayable(issue.path) + ": " + PathText::displayable(issue.detail));
    if (coverage.additionalIssueCount > 0)
        output.note("… and " + std::to_string(coverage.additionalIssueCount) + " more places that could not be read.");
    return ExitStatus::done;
}

}  // namespace

void addAnalyzeCommand(Registry& registry) {
    auto options = std::make_shared<AnalyzeOptions>();
    auto& command = registry.add("analyze", "Show where the space of a folder, or of the startup volume, goes",
                                 [options](Run& run) { return runAnalyze(run, *options); });
    command.add_option("path", options->path, "The folder to measure (default: your home folder)");
    command.add_flag("--hidden", options->hidden, "List hidden items one by one instead of as one row");
    command.add_flag("--overview", options->overview, "Show the startup volume instead of a folder");
    command.add_option("--top", options->top, "Also list the N largest files below the folder");
}

}  // namespace vantrel::frontend
