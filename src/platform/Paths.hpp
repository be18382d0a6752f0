#pragma once
// Where the current user's folders are, and what this computer is called.

#include <optional>
#include <string>

namespace vantrel::Paths {

// $HOME when it is an absolute path, otherwise the home folder of the user database; "/" as a last resort.
std::string home();
// home/Library.
std::string userLibrary();
// $TMPDIR when it is an absolute path, otherwise /tmp; never ends with "/".
std::string temporaryDirectory();
// The user-visible computer name (PRETTY_HOSTNAME of /etc/machine-info), else the network host name.
std::string hostName();
// The network host name (gethostname), "localhost" when it cannot be read.
std::string networkHostName();
// The account name of the real user id, absent when the user database has no entry.
std::optional<std::string> userName();
// The current working directory, "/" when it cannot be read.
std::string currentDirectory();

// Parses the PRETTY_HOSTNAME value out of machine-info text (shell-style KEY=VALUE lines, optional quotes).
std::optional<std::string> prettyHostName(const std::string& machineInfoText);

}  // namespace vantrel::Paths
