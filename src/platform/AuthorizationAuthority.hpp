#pragma once
// The system's authorization authority as the privileged helper uses it: how to ask whether a
// process holds a right (the administrator prompt appears where interaction is allowed), and where
// and how a right is defined. The helper runs the check command through the process runner.

#include <string>
#include <utility>
#include <vector>

#include "platform/Expected.hpp"
#include "platform/HelperTransport.hpp"

namespace vantrel::AuthorizationAuthority {

struct CheckCommand {
    std::string executable;
    std::vector<std::string> arguments;
};

// What the administrator prompt may show about a request, as (key, value) pairs.
using Details = std::vector<std::pair<std::string, std::string>>;

// Asks about the process itself (pid, start time and uid together), never a bare pid that another
// process could inherit. Exit status 0 means granted. `details` travel to the authentication agent.
CheckCommand checkCommand(const std::string& right, const PeerIdentity& subject, bool allowInteraction,
                          const Details& details = {});

// Where the definitions of rights live.
std::string defaultDefinitionsFolder();
// The file that defines `right` in `folder`.
std::string definitionPath(const std::string& folder, const std::string& right);
// The definition itself: an administrator must authenticate; `description` is what the prompt says.
std::string definition(const std::string& right, const std::string& description);
bool isDefined(const std::string& folder, const std::string& right);
// Writes the definition (atomically, mode 0644). The error carries the POSIX number.
Expected<void> define(const std::string& folder, const std::string& right, const std::string& description);

}  // namespace vantrel::AuthorizationAuthority
