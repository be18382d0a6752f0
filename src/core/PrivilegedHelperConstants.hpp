#pragma once
// The names and numbers that the privileged helper daemon and its client share.

#include <cstddef>
#include <cstdint>

namespace vantrel::PrivilegedHelperConstants {

// The helper's service name and launch label.
inline constexpr const char* machServiceName = "com.quillmere.Vantrel.helper";
// The helper's launch property list, registered by the client.
inline constexpr const char* daemonPlistName = "com.quillmere.Vantrel.helper.plist";
inline constexpr const char* helperExecutableName = "VantrelHelper";
// The right a client must hold before the helper moves anything.
inline constexpr const char* authorizationRight = "com.quillmere.Vantrel.helper.remove";
// What the administrator prompt says the right is for.
inline constexpr const char* authorizationRightDescription =
    "Vantrel wants to remove software that was installed for all users.";
inline constexpr int64_t protocolVersion = 1;
// What the helper demands of a connecting client, and the client of the helper, in the code-signing
// requirement language. Where that language is not available, the peer check of the transport
// stands in for it (the peer's executable must be an installed, root-owned, allow-listed file).
inline constexpr const char* clientRequirement =
    "identifier \"com.quillmere.Vantrel\" and anchor apple generic and certificate leaf[subject.OU] = \"ZQ8T3M6W2R\"";
inline constexpr const char* helperRequirement =
    "identifier \"com.quillmere.Vantrel.helper\" and anchor apple generic and certificate leaf[subject.OU] = \"ZQ8T3M6W2R\"";

// The service connection of this system: a stream socket, the default place where the service
// manager listens for the helper, and the frames that travel on it.
inline constexpr const char* defaultSocketPath = "/run/vantrel/helper.sock";
inline constexpr uint32_t maxFrameBytes = 1024 * 1024;
// The size of an authorization's external form.
inline constexpr size_t authorizationExternalFormBytes = 32;
// At most this many items in one removal request.
inline constexpr size_t maxItemsPerRequest = 500;

}  // namespace vantrel::PrivilegedHelperConstants
