#pragma once
// How an installer takes back what it installed: a system package through PackageKit, which asks
// polkit for an administrator ("pkcon remove"); a flatpak through flatpak itself (a system
// installation makes flatpak's own helper ask polkit); a snap through snapd. The package manager
// removes its own files; nothing here ever moves a package's files. AppImages and lone launchers
// have no installer and go to the Trash instead (no command).
//
// The command is an argument vector for the process runner at a fixed tool path. Names come from
// files anyone could have written (a desktop entry, a flatpak folder name), so a name that is not a
// valid name of its kind gives no command at all rather than an argument the tool might read as an
// option.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DesktopApplications.hpp"

namespace vantrel::PackageRemover {

enum class Method { packageKit, flatpak, snap };
const char* toString(Method method);

struct Tools {
    std::string packageKit = "/usr/bin/pkcon";
    std::string flatpak = "/usr/bin/flatpak";
    std::string snap = "/usr/bin/snap";
};

struct Command {
    Method method = Method::packageKit;
    std::string program;
    std::vector<std::string> arguments;
    bool asksForAdministrator = false;
    bool operator==(const Command&) const = default;
};

// The removal of `app`'s package; absent for an AppImage, a lone launcher, or a name that is not valid.
std::optional<Command> command(const DesktopApplications::Application& app, const Tools& tools = {});

// Name rules of the package kinds.
bool isDebianPackageName(std::string_view name);  // [a-z0-9][a-z0-9+.-]+
bool isFlatpakID(std::string_view id);            // at least three dotted parts of [A-Za-z0-9_-], not starting with a digit or "-"
bool isSnapName(std::string_view name);           // [a-z0-9-], at least one letter, no leading or trailing "-"

}  // namespace vantrel::PackageRemover
