/*
 * Collects the Trash section's targets, previews them as Trash items, and returns that plan with
 * the coverage gathered along the way.
 */
#include "features/clean/TrashReview.hpp"

#include <chrono>

namespace vantrel {

TrashReview TrashReview::prepare(const std::optional<std::string>& home, const SafeFileDeleter& deleter,
                                 const CleanScanner::Environment& environment) {
    ScanCoverageRecorder recorder;
    const auto section = CleanScanner::Section::trash;
    const auto targets = CleanScanner::targets(section, home, std::nullopt, std::nullopt,
                                               std::chrono::system_clock::now(), &recorder, {}, environment);
    // The recorder used by the scan is handed to the preview as well, so the snapshot taken
    // afterwards covers both steps.
    auto plan = deleter.preview(targets, SafeFileDeleter::Category::trash, &recorder);
    return TrashReview{std::move(plan), recorder.snapshot()};
}

}  // namespace vantrel
