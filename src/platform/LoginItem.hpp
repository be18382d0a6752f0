#pragma once
// The application's "start at login" registration with the desktop session.

#include <memory>
#include <string>

#include "platform/Expected.hpp"

namespace vantrel {

class LoginItem {
public:
    enum class Status {
        notRegistered,
        enabled,           // registered and approved: the application starts at login
        requiresApproval,  // registered but waiting for the user's approval (never on Linux)
    };

    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    virtual Expected<void> registerItem() = 0;
    virtual Expected<void> unregisterItem() = 0;

    // The application's own login item for the current user. On Linux: the XDG autostart entry
    // $XDG_CONFIG_HOME/autostart/com.quillmere.Vantrel.desktop (~/.config when XDG_CONFIG_HOME is not
    // an absolute path).
    static std::shared_ptr<LoginItem> application();
    // The same kind of item kept at an explicit location (on Linux the entry file's path), starting
    // `command` at login.
    static std::shared_ptr<LoginItem> atLocation(std::string location, std::string command = defaultCommand);

    static constexpr const char* entryName = "com.quillmere.Vantrel.desktop";
    // The desktop application's command, found on the session's search path.
    static constexpr const char* defaultCommand = "vantrel";
};

}  // namespace vantrel
