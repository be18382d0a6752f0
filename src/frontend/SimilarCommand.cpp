// `vantrel similar [--json]`: groups of photos that look alike among the document folders' images
// (50 KB and larger). Similar is not identical, so nothing is offered for removal here: the user
// picks what to keep by hand.
//
// JSON (one document): {"groups": [{"id", "reclaimableBytes", "files": [{"id", "url", "sizeBytes",
//   "modified"}]}], "imagesExamined": n, "skippedOverLimit": n}.
#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"
#include "features/duplicates/DuplicateFinder.hpp"
#include "features/duplicates/SimilarImageFinder.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"

namespace vantrel::frontend {

namespace {

int runSimilar(Run& run) {
    requireFeature(run, "duplicates", "Duplicates is disabled by your organisation.");
    SimilarImageFinder::Report report;
    {
        ProgressBar bar(run.context, "Looking for images");
        const auto walked =
            DuplicateFinder::walkReport(std::nullopt, nullptr, [&](int64_t visited) { bar.update(visited, 0); }, run.stop);
        bar.setPhase("Comparing images");
        report = SimilarImageFinder::find(walked.files, SimilarImageFinder::defaultThreshold,
                                          [&](int done, int total) { bar.update(done, total); }, run.stop);
    }
    if (run.stop.stop_requested()) {
        run.output.note("Interrupted.");
        return ExitStatus::interrupted;
    }
    auto& output = run.output;
    if (output.json()) {
        auto list = nlohmann::json::array();
        for (const auto& group : report.groups) {
            auto files = nlohmann::json::array();
            for (const auto& f : group.files) files.push_back(fileEntryJSON(f));
            nlohmann::json record = {{"reclaimableBytes", group.reclaimableBytes()}, {"files", files}};
            putText(record, "id", group.id);
            list.push_back(std::move(record));
        }
        output.emit({{"groups", list},
                     {"imagesExamined", report.imagesExamined},
                     {"skippedOverLimit", report.skippedOverLimit}});
        return ExitStatus::done;
    }
    using ByteSizeFormatter::format;
    output.line(output.bold(std::to_string(report.groups.size()) + " groups of similar images among " +
                            std::to_string(report.imagesExamined) + " examined"));
    for (const auto& group : report.groups) {
        output.line("");
        output.line(std::to_string(group.files.size()) + " images, " + format(group.reclaimableBytes()) +
                    " if only the first is kept");
        for (const auto& f : group.files) output.line("  " + format(f.sizeBytes) + "\t" + PathText::displayable(f.url));
    }
    return ExitStatus::done;
}

}  // namespace

void addSimilarCommand(Registry& registry) {
    registry.add("similar", "Find photos that look alike in the document folders (shown only)",
                 [](Run& run) { return runSimilar(run); });
}

}  // namespace vantrel::frontend
