#pragma once
// The Trash section on its own, with a record of what could not be read: emptying the Trash is
// permanent, so the interface shows the user whether the list is complete before they confirm.

#include <optional>
#include <string>

#include "core/SafeFileDeleter.hpp"
#include "core/ScanCoverage.hpp"
#include "features/clean/CleanScanner.hpp"

namespace vantrel {

struct TrashReview {
    SafeFileDeleter::Plan plan;
    ScanCoverage coverage;

    // The Trash targets (an absent home: the current user's, with every volume's Trash) previewed
    // as Trash items, with the coverage of a new recorder that probes full-disk access the default way.
    static TrashReview prepare(const std::optional<std::string>& home, const SafeFileDeleter& deleter,
                               const CleanScanner::Environment& environment = CleanScanner::Environment::system());
};

}  // namespace vantrel
