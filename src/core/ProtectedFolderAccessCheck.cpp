#include "core/ProtectedFolderAccessCheck.hpp"

#include "core/PathText.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"

namespace vantrel::ProtectedFolderAccessCheck {

std::vector<std::string> deniedFolders() { return deniedFolders(Paths::home()); }

std::vector<std::string> deniedFolders(const std::string& home) {
    std::vector<std::string> denied;
    for (const char* name : folderNames) {
        const std::string path = PathText::join(home, name);
        if (!FileSystem::statusFollowingLinks(path)) continue;
        // These folders are often links to folders elsewhere; the listing follows them, like the
        // existence test above.
        if (!FileSystem::listDirectory(FileSystem::resolvingSymlinks(path))) denied.emplace_back(name);
    }
    return denied;
}

bool probe() { return deniedFolders().empty(); }

bool probe(const std::string& home) { return deniedFolders(home).empty(); }

}  // namespace vantrel::ProtectedFolderAccessCheck
