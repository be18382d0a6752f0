#pragma once
// Build outputs and dependency folders in the user's project folders. A project is any visible
// folder directly inside a search folder; an artifact is an entry with one of a fixed set of names
// directly inside a project — exactly two levels, nothing deeper. Each artifact is measured as a
// whole and flagged as recent when it changed within the last seven days, so that an interface can
// leave it unselected. Removal goes through the safe file deleter as a plan of artifacts.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/SafeFileDeleter.hpp"

namespace vantrel {

struct ProjectArtifactScanner {
    using TimePoint = std::chrono::system_clock::time_point;

    struct Artifact {
        std::string id;   // the artifact's path
        std::string url;  // the artifact
        std::string projectName;
        std::string artifactType;  // the artifact's own name, one of targetNames
        int64_t sizeBytes = 0;     // allocated size
        std::optional<TimePoint> lastModified;
        bool isRecent = false;
        bool operator==(const Artifact&) const = default;
    };

    // Exact, case-sensitive names.
    static const std::array<std::string_view, 13> targetNames;
    // "~/" is the home folder.
    static const std::array<std::string_view, 7> defaultSearchPaths;
    static constexpr std::chrono::seconds recentAge{604'800};

    // home/.config/Vantrel/purge_paths: one folder per line; blank lines and "#" comments ignored,
    // spaces and tabs around a line trimmed, a leading "~" meaning the current user's home folder.
    static std::string configurationFile(const std::optional<std::string>& home = std::nullopt);
    // The folders listed in the configuration file, in file order; empty when there is none.
    static std::vector<std::string> configuredPaths(const std::optional<std::string>& home = std::nullopt);
    // The configured folders, or else the default ones below `home` (the current user's when absent).
    static std::vector<std::string> searchPaths(const std::optional<std::string>& home = std::nullopt);

    // The artifacts found, largest first. `now` decides what is recent. Sizing stops early when
    // `stop` is requested (the sizes then hold what was counted).
    static std::vector<Artifact> scan(const SafeFileDeleter& deleter,
                                      const std::optional<std::string>& home = std::nullopt,
                                      std::stop_token stop = {},
                                      TimePoint now = std::chrono::system_clock::now());

    static SafeFileDeleter::Plan plan(const std::vector<Artifact>& artifacts, const SafeFileDeleter& deleter);
};

}  // namespace vantrel
