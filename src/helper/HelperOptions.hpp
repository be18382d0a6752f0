#pragma once
// The helper's command line. Only the service manager's unit file (or a test) sets these; nothing a
// client sends can change them.
//
//   --socket PATH           listen there instead of on the socket the service manager passed
//   --log-file PATH         the helper's log file
//   --polkit-actions DIR    where the authorization right is defined
//   --allow-client PATH     an executable allowed to connect (repeatable)
//   --applications-root DIR, --library-root DIR   the places removals are judged against

#include <optional>
#include <string>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel {

struct HelperOptions {
    std::optional<std::string> socketPath;
    std::string logFile;
    // The file an earlier version wrote, moved to logFile on the first note; none with --log-file.
    std::optional<std::string> legacyLogFile;
    std::string polkitActions;
    std::vector<std::string> allowedClients;
    std::string applicationsRoot = "/Applications";
    std::string libraryRoot = "/Library";

    // Every value must be an absolute path; an unknown option or a missing value is an error.
    static Expected<HelperOptions> parse(const std::vector<std::string>& arguments);
    static const char* usage();
};

}  // namespace vantrel
