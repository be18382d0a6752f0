#pragma once
// The user folders that the privacy system keeps closed to this process: a folder that exists but
// cannot be listed.

#include <array>
#include <string>
#include <vector>

namespace vantrel::ProtectedFolderAccessCheck {

inline constexpr std::array<const char*, 3> folderNames{"Desktop", "Documents", "Downloads"};

// The names, in the order above, of the folders under the current user's home (or `home`) that
// exist and cannot be listed.
std::vector<std::string> deniedFolders();
std::vector<std::string> deniedFolders(const std::string& home);
// True when no folder is denied.
bool probe();
bool probe(const std::string& home);

}  // namespace vantrel::ProtectedFolderAccessCheck
