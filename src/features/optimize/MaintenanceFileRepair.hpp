#pragma once
// The shape the file repairs of the maintenance runner share (MaintenanceFileRepairs.cpp and the
// Linux counterparts in MaintenanceLinuxTasks.cpp): where to look, what counts as a candidate, and
// the texts of every outcome.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "features/optimize/MaintenanceRunner.hpp"

namespace vantrel {

struct MaintenanceRunner::FileRepair {
    const char* taskID;
    // Below the home folder, or absolute; the task is "missing" when none of them exists.
    std::vector<std::string> folders;
    std::string folderMissing;
    std::string noCandidates;
    std::string noRemovableItem;
    std::function<std::string(int64_t n)> dryRun;
    std::function<std::string(int64_t s)> stopped;
    std::string becameProtected;
    std::function<std::string(int64_t s, int64_t f)> partial;
    std::function<std::string(int64_t s)> allRemoved;
    bool (MaintenanceRunner::*isCandidate)(const std::string& path);
    bool bootsOutFirst = false;
    // Finds the candidates itself instead of listing the folders.
    std::function<std::vector<std::string>()> findCandidates = {};
};

}  // namespace vantrel
