#pragma once
// Who may talk to the privileged helper. Where code signatures cannot be required of a peer, the
// helper requires that the connecting process runs one of a few installed executables: the file
// the kernel says the process runs must be a root-owned regular file that neither its group nor
// others may write, and the very same file (device and inode) as one on the allow-list.

#include <optional>
#include <string>
#include <vector>

#include "platform/HelperTransport.hpp"

namespace vantrel::PeerVerifier {

// None when the peer may talk; otherwise why not (for the helper's log).
std::optional<std::string> refusal(const HelperConnection& connection, const std::vector<std::string>& allowList);

}  // namespace vantrel::PeerVerifier
