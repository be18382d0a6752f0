#include "core/FullDiskAccessCheck.hpp"

#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/PrivacyAccess.hpp"

namespace vantrel::FullDiskAccessCheck {

std::vector<std::string> probePaths() { return {systemProbePath, Paths::home() + homeProbeSuffix}; }

bool probe() {
    // Without the gate there is nothing to be granted: the privilege is as good as held.
    if (!PrivacyAccess::hasFullDiskAccessGate()) return true;
    return probe(probePaths());
}

bool probe(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        // A probe that is missing or unreadable says nothing; the next one may still answer.
        if (FileSystem::statusFollowingLinks(path) && FileSystem::canOpenForReading(path)) return true;
    }
    return false;
}

bool openSystemSettings() { return false; }

}  // namespace vantrel::FullDiskAccessCheck
