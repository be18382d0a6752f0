#pragma once
// The operating system's privacy gates that a user grants per application.

namespace vantrel::PrivacyAccess {

// Whether this system keeps places closed to programs that lack a full-disk-access privilege. Where
// it does not, every program has what that privilege would give, and only ordinary permissions apply.
bool hasFullDiskAccessGate();

}  // namespace vantrel::PrivacyAccess
