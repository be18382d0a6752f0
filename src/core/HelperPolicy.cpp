/*
 * Decides whether the privileged helper may remove a path. It checks the path's form, the links on
 * its way, whether the item exists and whether it is protected, then sorts it into one of three
 * allowed kinds by where it lives. Each step returns a rejection Error at its first failure, so
 * the order of the numbered steps fixes which reason is reported. Applications must be bundles
 * whose Info.plist identifier can be read; launch plists and helper tools are judged by their file
 * names through validateIdentifier, which also consults the protection lists.
 */
#include "core/HelperPolicy.hpp"

#include <algorithm>
#include <cctype>

#include "core/PathText.hpp"
#include "core/SecureMove.hpp"
#include "platform/FileSystem.hpp"
#include "platform/PropertyList.hpp"

namespace vantrel {

namespace {

Error rejection(std::string reason) { return Error(HelperPolicy::errorDomain, 1, std::move(reason)); }

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The text after the last "." of a name that does not start with it ("Foo.app" → "app").
std::string extensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    // No dot, a leading dot or a trailing dot gives no extension: ".hidden" and "Foo." both give
    // an empty text, so neither passes as "app" or "plist".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

std::string lowercased(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The bundle identifier of the application at `bundle`, read without following links on the way
// to the property list and without ever blocking on something that is not a regular file.
std::optional<std::string> bundleIdentifier(const std::string& bundle) {
    auto folder = SecureMove::openDirectoryNoFollow(bundle);
    if (!folder) return std::nullopt;
    auto contents = folder->openChildFolder("Contents");
    if (!contents) return std::nullopt;
    // An absent, unreadable or oversized Info.plist gives nullopt here, which validateRemoval
    // reports as not a valid application bundle.
    auto bytes = contents->readRegularFile("Info.plist", HelperPolicy::maxInfoPlistBytes);
    if (!bytes) return std::nullopt;
    auto value = plist::read(std::string_view(*bytes));
    if (!value || !value->asDictionary()) return std::nullopt;
    const plist::Value* id = value->find("CFBundleIdentifier");
    if (!id || !id->asString() || id->asString()->empty()) return std::nullopt;
    return *id->asString();
}

}  // namespace

Expected<HelperPolicy::Kind> HelperPolicy::validateRemoval(const std::string& path, const std::string& applicationsRoot,
                                                           const std::string& libraryRoot,
                                                           const PathProtection& protection) {
    // 1. Absolute, and no NUL that would cut the path short at the system's interface.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return rejection("Not an absolute path.");

    // 2. Canonical: no "." or "..", no repeated or trailing "/".
    const std::string normalised = PathProtection::normalise(path);
    // Standardising removes "." and ".." components, so "/Applications/./Foo.app" no longer
    // matches its own normalised form and is refused.
    if (PathProtection::normalise(PathText::standardize(path)) != normalised || endsWith(path, "/")) {
        return rejection("Path is not in canonical form.");
    }

    // 3. No symbolic link anywhere on the way.
    if (PathProtection::normalise(FileSystem::resolvingSymlinks(path)) != normalised) {
        // Every link on the path is resolved before the comparison, so a link in any component,
        // not only the last one, changes the text and leads to refusal.
        return rejection("Path goes through a symbolic link.");
    }

    // 4./5. The item itself, not following a final link.
    auto info = FileSystem::status(path);
    // An entry whose kind cannot be told is refused as if it were gone.
    if (!info || info->kind == FileSystem::EntryKind::unknown) return rejection("No longer exists.");
    if (info->isSymbolicLink()) return rejection("Is a symbolic link.");

    // 6.
    if (protection.shouldProtect(path)) return rejection("Protected path.");

    // 7. Applications, directly in the root or one sub-folder down (such as Utilities).
    const std::string parent = PathProtection::normalise(PathText::parent(path));
    // The grandparent lets one sub-folder level count: for "/Applications/Utilities/Foo.app" the
    // grandparent is the applications root.
    const std::string grandparent = PathProtection::normalise(PathText::parent(parent));
    const std::string applications = PathProtection::normalise(applicationsRoot);
    const std::string library = PathProtection::normalise(libraryRoot);
    const std::string name = PathText::lastComponent(path);

    // A folder ending in ".app" cannot be the middle level, so "/Applications/Foo.app/Bar.app" is
    // not an application candidate; it matches no other location and reaches the final rejection.
    const bool applicationCandidate =
        parent == applications || (grandparent == applications && !endsWith(PathText::lastComponent(parent), ".app"));
    if (applicationCandidate) {
        if (extensionOf(name) != "app" || !info->isDirectory()) {
            return rejection("Only application bundles can be removed from Applications.");
        }
        auto identifier = bundleIdentifier(path);
        if (!identifier) return rejection("Not a valid application bundle.");
        // The application's own bundle identifier is refused before the protection lists are
        // asked.
        if (*identifier == "com.quillmere.Vantrel") return rejection("Vantrel can't remove itself.");
        if (protection.isSystemCriticalBundle(*identifier)) return rejection("Part of macOS.");
        if (protection.isEndpointSecurityBundle(*identifier)) return rejection("Security or device-management software.");
        return Kind::application;
    }

    // 8. Launch daemons and agents installed for all users.
    if (parent == PathText::join(library, "LaunchDaemons") || parent == PathText::join(library, "LaunchAgents")) {
        if (!info->isRegularFile() || extensionOf(name) != "plist") return rejection("Not a launch plist.");
        // The six characters dropped are ".plist", which extensionOf has just confirmed:
        // "com.example.agent.plist" is checked as "com.example.agent".
        auto label = validateIdentifier(std::string_view(name).substr(0, name.size() - 6), protection);
        if (!label) return label.error();
        return Kind::launchItem;
    }

    // 9. Privileged helper tools.
    if (parent == PathText::join(library, "PrivilegedHelperTools")) {
        if (!info->isRegularFile()) return rejection("Not a helper tool.");
        auto tool = validateIdentifier(name, protection);
        if (!tool) return tool.error();
        return Kind::helperTool;
    }

    return rejection("Outside the locations the helper may modify.");
}

Expected<void> HelperPolicy::validateIdentifier(std::string_view name, const PathProtection& protection) {
    size_t pieces = 0;
    bool emptyPiece = false;
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        size_t end = dot == std::string_view::npos ? name.size() : dot;
        ++pieces;
        if (end == start) emptyPiece = true;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Pieces are the texts between dots: "com.example" has two and passes; "tool" has only one,
    // and "com..tool" and ".tool" each have an empty one, so those three are refused.
    if (pieces < 2 || emptyPiece) return rejection("Not named after a bundle identifier.");
    // Only this prefix test ignores case, so "COM.APPLE.x" is refused too; the own-helper test
    // below compares exactly.
    if (startsWith(lowercased(name), "com.apple.")) return rejection("Part of macOS.");
    if (startsWith(name, "com.quillmere.Vantrel.helper")) return rejection("Vantrel can't remove its own helper.");
    if (protection.isSystemCriticalBundle(name)) return rejection("Protected item.");
    if (protection.isEndpointSecurityBundle(name)) return rejection("Security or device-management software.");
    return {};
}

}  // namespace vantrel
