#include "platform/PrivacyAccess.hpp"

namespace vantrel::PrivacyAccess {

// Linux has no such gate: what a process may read is decided by file permissions (and any security
// module), which the scan reports with their real reasons.
bool hasFullDiskAccessGate() { return false; }

}  // namespace vantrel::PrivacyAccess
