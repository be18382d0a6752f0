/*
 * Builds the command that removes a desktop application, chosen by where it came from: PackageKit
 * for Debian packages, flatpak for flatpak IDs and snap for snaps. Each name is checked against
 * its format first, so a name that fails gives no command. AppImages and plain desktop entries
 * give none.
 */
#include "platform/PackageRemover.hpp"

#include <algorithm>

namespace vantrel::PackageRemover {
namespace {

bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Values outside the enum fall out of the switch and get an empty string.
const char* toString(Method method) {
    switch (method) {
    case Method::packageKit: return "packageKit";
    case Method::flatpak: return "flatpak";
    case Method::snap: return "snap";
    }
    return "";
}

// Needs at least two characters, starting with a lowercase letter or digit: "libc6" passes, "a"
// and "-x" fail.
bool isDebianPackageName(std::string_view name) {
    if (name.size() < 2 || !isLowerOrDigit(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return isLowerOrDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Each dot-separated part must be nonempty and must not start with a digit or '-'. At least three
// parts are needed: "org.gnome.Maps" passes, while "org.gnome", "org..Maps" and a trailing dot
// fail.
bool isFlatpakID(std::string_view id) {
    if (id.size() > 255) return false;
    int parts = 0;
    size_t start = 0;
    while (true) {
        const size_t end = std::min(id.find('.', start), id.size());
        const std::string_view part = id.substr(start, end - start);
        if (part.empty() || isDigit(part.front()) || part.front() == '-') return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-'; }))
            return false;
        ++parts;
        if (end == id.size()) break;
        start = end + 1;
    }
    return parts >= 3;
}

// Allows 1 to 40 characters with at least one letter: "0ad" passes, "123" fails.
bool isSnapName(std::string_view name) {
    if (name.empty() || name.size() > 40 || name.front() == '-' || name.back() == '-') return false;
    if (!std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return isLowerOrDigit(c) || c == '-'; });
}

std::optional<Command> command(const DesktopApplications::Application& app, const Tools& tools) {
    using Origin = DesktopApplications::Origin;
    switch (app.origin) {
    case Origin::debianPackage:
        if (!isDebianPackageName(app.package)) return std::nullopt;
        // -y answers PackageKit's own question; polkit still asks for an administrator.
        return Command{Method::packageKit, tools.packageKit, {"remove", "-y", app.package}, true};
    case Origin::flatpak:
        if (!isFlatpakID(app.package)) return std::nullopt;
        // The last field is set for every method except a per-user flatpak install.
        return Command{Method::flatpak, tools.flatpak,
                       {"uninstall", app.userInstallation ? "--user" : "--system", "-y", app.package},
                       !app.userInstallation};
    case Origin::snap:
        if (!isSnapName(app.package)) return std::nullopt;
        return Command{Method::snap, tools.snap, {"remove", app.package}, true};
    case Origin::appImage:
    case Origin::desktopEntry: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vantrel::PackageRemover
