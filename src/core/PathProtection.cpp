/*
 * Decides whether a filesystem path or a bundle identifier must be kept from removal.
 * shouldProtect makes a path absolute, standardised and normalised, runs it through isProtected,
 * and then runs the kernel-resolved form through it too. isProtected lower-cases the path and
 * tests it against several rule sets in turn: fixed system folders, system subtrees, home-relative
 * folders under the home as given and as resolved, caller exclusions, and any path component that
 * begins with a security-vendor bundle prefix. The lower-cased tables are built once per process.
 * Exclusions and extra vendor prefixes come from callables that are invoked on every query. Bundle
 * identifiers are checked separately, against vendor prefixes and against glob patterns of
 * system-critical bundles.
 */
#include "core/PathProtection.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/ExclusionStore.hpp"
#include "core/ManagedPolicy.hpp"
#include "core/PathText.hpp"
#include "platform/Paths.hpp"
#include "platform/TextCase.hpp"
#include "platform/linux/LinuxPlaces.hpp"

namespace vantrel {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// `path` is `folder`, lies inside it, or is one of its ancestors (so removing it would take the
// folder along).
bool touchesSubtree(std::string_view path, std::string_view folder) {
    // True when path equals folder, lies inside it, or is an ancestor of it; for folder
    // "/library/keychains", "/library/keychains/x" and "/library" match, but "/library/keychainsx"
    // does not, because the next character must be '/'.
    if (path == folder) return true;
    if (path.size() > folder.size() && startsWith(path, folder) && path[folder.size()] == '/') return true;
    return folder.size() > path.size() && startsWith(folder, path) && folder[path.size()] == '/';
}

// An empty relative part yields the home itself, which is how the "" home container entry protects
// the home folder; a home of "/" avoids producing "//x".
std::string joinUnder(const std::string& home, const std::string& relative) {
    if (relative.empty()) return home;
    return home == "/" ? "/" + relative : home + "/" + relative;
}

std::vector<std::string> lowercasedAll(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(TextCase::lowercased(item));
    return out;
}

// The lower-cased tables, built once per process.
struct LowerTables {
    // Exact-match set; the other tables need prefix tests, so they stay vectors and are scanned
    // linearly.
    std::unordered_set<std::string> containers;
    std::vector<std::string> subtrees;
    std::vector<std::string> homeContainers;
    std::vector<std::string> homeSubtrees;
    std::vector<std::string> endpointPrefixes;
};

const LowerTables& lowerTables() {
    // A function-local static initialised by a lambda, so the lower-casing runs once, on first
    // use, and C++ makes that initialisation thread-safe.
    static const LowerTables tables = [] {
        LowerTables t;
        for (const auto& c : PathProtection::protectedContainers()) t.containers.insert(TextCase::lowercased(c));
        t.subtrees = lowercasedAll(PathProtection::protectedSubtrees());
        t.homeContainers = lowercasedAll(PathProtection::protectedHomeContainers());
        t.homeSubtrees = lowercasedAll(PathProtection::protectedHomeSubtrees());
        // A Linux home keeps its secrets and the folders its desktop relies on in places of its own;
        // they join the home's tables.
        for (const auto folder : LinuxPlaces::homeContainers()) t.homeContainers.push_back(TextCase::lowercased(folder));
        for (const auto folder : LinuxPlaces::secretFolders()) t.homeSubtrees.push_back(TextCase::lowercased(folder));
        t.endpointPrefixes = lowercasedAll(PathProtection::endpointSecurityBundlePrefixes());
        return t;
    }();
    return tables;
}

}  // namespace

// Matched exactly only: the folder itself cannot be removed, but its contents are not covered by
// this table.
const std::vector<std::string>& PathProtection::protectedContainers() {
    static const std::vector<std::string> table{
        "/", "/Users", "/Users/Shared", "/Applications", "/Applications/Utilities", "/Library", "/Volumes", "/opt",
        "/var", "/var/folders", "/tmp", "/private",
    };
    return table;
}

// Matched with touchesSubtree: the folder, anything inside it, and any ancestor of it are all
// protected.
const std::vector<std::string>& PathProtection::protectedSubtrees() {
    static const std::vector<std::string> table{
        "/System", "/Library/Apple", "/Library/AppleInternal", "/Library/Updates", "/Library/Keychains",
        "/Library/Application Support/com.apple.TCC", "/macOS Install Data", "/usr", "/bin", "/sbin", "/etc",
        "/var/db", "/cores",
    };
    return table;
}

// Relative to the home and matched exactly; the "" entry stands for the home folder itself.
const std::vector<std::string>& PathProtection::protectedHomeContainers() {
    static const std::vector<std::string> table{
        "", "Library", "Library/Application Support", "Library/Caches", "Library/Preferences", "Library/Containers",
        "Library/Group Containers", "Library/Logs", "Library/LaunchAgents", "Documents", "Desktop", "Downloads",
        "Pictures", "Movies", "Music", "Applications", ".Trash",
    };
    return table;
}

// Relative to the home and matched as subtrees, so anything inside these folders is protected as
// well.
const std::vector<std::string>& PathProtection::protectedHomeSubtrees() {
    static const std::vector<std::string> table{
        "Library/Keychains", "Library/Mail", "Library/Messages", "Library/Mobile Documents",
        "Library/Application Support/com.apple.TCC", "Library/Logs/Vantrel", ".ssh", ".gnupg",
    };
    return table;
}

// Compared as lower-cased prefixes, so mixed-case entries such as "com.microsoft.CompanyPortal"
// are lowered in lowerTables before use.
const std::vector<std::string>& PathProtection::endpointSecurityBundlePrefixes() {
    static const std::vector<std::string> table{
        "com.crowdstrike.", "com.sentinelone.", "com.sentinel-labs.", "com.eset.", "com.jamf.", "com.jamfsoftware.",
        "com.microsoft.wdav", "com.microsoft.intune", "com.microsoft.CompanyPortal", "com.sophos.",
        "com.paloaltonetworks.", "com.carbonblack.", "com.vmware.carbonblack", "com.cisco.amp",
        "com.cisco.secureclient", "com.cisco.anyconnect", "com.kandji.", "io.kandji.", "com.mosyle.", "com.addigy.",
        "com.hexnode.", "com.trendmicro.", "com.symantec.", "com.broadcom.", "com.mcafee.", "com.trellix.",
        "com.bitdefender.", "com.malwarebytes.", "com.elastic.", "co.elastic.", "com.tanium.", "com.zscaler.",
        "com.netskope.", "com.fortinet.", "com.checkpoint.", "com.cybereason.", "com.fireeye.", "com.rapid7.",
        "com.qualys.", "com.tenable.",
    };
    return table;
}

// Entries may contain '*' wildcards and are compared case-sensitively by matches, which is why
// some names appear in more than one capitalisation.
const std::vector<std::string>& PathProtection::defaultSystemCriticalBundles() {
    static const std::vector<std::string> table{
        "com.apple.finder", "com.apple.dock", "com.apple.Safari", "com.apple.mail", "com.apple.systempreferences",
        "com.apple.SystemSettings", "com.apple.Settings*", "com.apple.controlcenter*", "com.apple.Spotlight",
        "com.apple.notificationcenterui", "com.apple.loginwindow", "com.apple.Preview", "com.apple.TextEdit",
        "com.apple.Notes", "com.apple.reminders", "com.apple.iCal", "com.apple.AddressBook", "com.apple.Photos",
        "com.apple.AppStore", "com.apple.calculator", "com.apple.Dictionary", "com.apple.ScreenSharing",
        "com.apple.ActivityMonitor", "com.apple.Console", "com.apple.DiskUtility", "com.apple.KeychainAccess",
        "com.apple.DigitalColorMeter", "com.apple.grapher", "com.apple.Terminal", "com.apple.ScriptEditor2",
        "com.apple.VoiceOverUtility", "com.apple.BluetoothFileExchange", "com.apple.print.PrinterProxy",
        "com.apple.systempreferences*", "com.apple.SystemProfiler", "com.apple.FontBook",
        "com.apple.ColorSyncUtility", "com.apple.audio.AudioMIDISetup", "com.apple.Directoryutility",
        "com.apple.NetworkUtility", "com.apple.exposelauncher", "com.apple.MigrateAssistant", "com.apple.RAIDUtility",
        "com.apple.BootCampAssistant", "com.apple.bootcampassistant", "com.apple.SecurityAgent",
        "com.apple.CoreServices*", "com.apple.SystemUIServer", "com.apple.backgroundtaskmanagement*",
        "com.apple.loginitems*", "com.apple.sharedfilelist*", "com.apple.sfl*", "com.apple.coreservices*",
        "com.apple.metadata*", "com.apple.MobileSoftwareUpdate*", "com.apple.SoftwareUpdate*", "com.apple.installer*",
        "com.apple.frameworks*", "com.apple.security*", "com.apple.keychain*", "com.apple.trustd*",
        "com.apple.securityd*", "com.apple.cloudd*", "com.apple.iCloud*", "com.apple.WiFi*", "com.apple.airport*",
        "com.apple.Bluetooth*", "com.apple.inputmethod.*", "com.apple.inputsource*", "com.apple.TextInput*",
        "com.apple.CharacterPicker*", "com.apple.PressAndHold*", "loginwindow", "dock", "systempreferences", "finder",
        "backgroundtaskmanagementagent", "keychain*", "security*", "bluetooth*", "wifi*", "network*", "tcc",
        "notification*", "accessibility*", "universalaccess*", "HIToolbox*", "textinput*", "TextInput*", "keyboard*",
        "Keyboard*", "inputsource*", "InputSource*", "keylayout*", "KeyLayout*", "GlobalPreferences",
        ".GlobalPreferences",
    };
    return table;
}

// Strips trailing slashes but keeps a lone "/"; "/private/var/x/" becomes "/var/x", since
// substr(8) drops the eight characters of "/private"; "/private/varx" is left unchanged because
// the next character must be '/' or the end.
std::string PathProtection::normalise(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    for (std::string_view x : {"/var", "/tmp", "/etc"}) {
        const std::string prefixed = "/private" + std::string(x);
        if (path == prefixed || (path.size() > prefixed.size() && path.substr(0, prefixed.size()) == prefixed &&
                                 path[prefixed.size()] == '/')) {
            return std::string(path.substr(8));
        }
    }
    return std::string(path);
}

// home_ is standardised and normalised first, and the resolved home is derived from it, so both
// lower-cased forms compare like normalised query paths; empty PathLists fall back to the shared
// stores, which are read on every call rather than copied here.
PathProtection::PathProtection(const std::string& home, PathList exclusions, PathList extraBundlePrefixes)
    : home_(normalise(PathText::standardize(home))),
      homeLower_(TextCase::lowercased(home_)),
      resolvedHomeLower_(TextCase::lowercased(normalise(PathText::standardize(FileSystem::resolvingSymlinks(home_))))),
      exclusions_(exclusions ? std::move(exclusions)
                             : PathList([] { return ExclusionStore::shared().normalisedPaths(); })),
      extraBundlePrefixes_(extraBundlePrefixes
                               ? std::move(extraBundlePrefixes)
                               : PathList([] { return ManagedPolicy::shared().protectedBundlePrefixes(); })),
      systemCriticalBundles_(defaultSystemCriticalBundles()) {}

// Built once, from the user's home and the default exclusion and policy stores.
const PathProtection& PathProtection::shared() {
    static const PathProtection instance(Paths::home());
    return instance;
}

bool PathProtection::shouldProtect(const std::string& path) const {
    // An empty path is protected, so a removal with no target is refused rather than resolved
    // against the working directory.
    if (path.empty()) return true;
    const std::string absolutePath = PathText::absolute(path);
    const std::string p = normalise(PathText::standardize(absolutePath));
    if (isProtected(p)) return true;
    // The path as the kernel would follow it: links resolved, ".." applied after them. For a path
    // that does not exist yet that is its deepest existing ancestor, every link followed, with the
    // missing rest appended: where the item would be created.
    const std::string r = normalise(PathText::standardize(FileSystem::resolvingExistingAncestor(absolutePath)));
    // When resolution changes nothing, a second isProtected call would give the same answer, so it
    // is skipped.
    if (r == p) return false;
    return isProtected(r);
}

bool PathProtection::isProtected(const std::string& normalisedPath) const {
    // All comparisons run on lower-cased text, so "/USR/bin" is caught by the "/usr" subtree.
    const std::string path = TextCase::lowercased(normalisedPath);
    if (path.empty()) return true;
    const LowerTables& tables = lowerTables();
    if (tables.containers.count(path) != 0) return true;
    for (const auto& subtree : tables.subtrees)
        if (touchesSubtree(path, subtree)) return true;
    // The home's fixed folders are protected under the home as given and, when the home is reached
    // through a link, under its real path too: a plan may name the same files either way.
    for (const std::string* home : {&homeLower_, &resolvedHomeLower_}) {
        // When the home is not reached through a link, both forms are equal and the second pass
        // would only repeat the first.
        if (home == &resolvedHomeLower_ && resolvedHomeLower_ == homeLower_) break;
        for (const auto& container : tables.homeContainers)
            if (path == joinUnder(*home, container)) return true;
        for (const auto& subtree : tables.homeSubtrees)
            if (touchesSubtree(path, joinUnder(*home, subtree))) return true;
    }
    for (const auto& exclusion : exclusions_()) {
        // An empty exclusion would make touchesSubtree match every absolute path, because every
        // path starts with "" followed by '/'.
        if (exclusion.empty()) continue;
        if (touchesSubtree(path, TextCase::lowercased(exclusion))) return true;
    }
    // Receives the original-case path, because team-ID stripping looks for upper-case letters;
    // componentMatches lower-cases the text itself.
    return hasEndpointSecurityComponent(normalisedPath);
}

// Built afresh on each call: caller or policy prefixes come first, then the built-in vendor list,
// all lower-cased.
std::vector<std::string> PathProtection::bundlePrefixes() const {
    std::vector<std::string> prefixes;
    for (const auto& extra : extraBundlePrefixes_()) {
        // An empty prefix names no vendor; taken literally it would match every name and freeze
        // every removal.
        if (!extra.empty()) prefixes.push_back(TextCase::lowercased(extra));
    }
    const auto& builtIn = lowerTables().endpointPrefixes;
    prefixes.insert(prefixes.end(), builtIn.begin(), builtIn.end());
    return prefixes;
}

namespace {
// Each component is tried as written and with a leading team ID removed, so
// "ABCDE12345.com.sophos.agent" matches the prefix "com.sophos." through its stripped form.
bool componentMatches(std::string_view component, const std::vector<std::string>& prefixes) {
    const std::string lower = TextCase::lowercased(component);
    const std::string stripped = TextCase::lowercased(PathProtection::strippingTeamID(component));
    for (const auto& prefix : prefixes)
        if (startsWith(lower, prefix) || startsWith(stripped, prefix)) return true;
    return false;
}

// Splits on '/' and skips empty components from leading or doubled slashes;
// "/Library/com.eset.x/y" tests "Library", "com.eset.x" and "y".
bool anyComponentMatches(std::string_view path, const std::vector<std::string>& prefixes) {
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i && componentMatches(path.substr(i, j - i), prefixes)) return true;
        i = j + 1;
    }
    return false;
}
}  // namespace

bool PathProtection::hasEndpointSecurityComponent(std::string_view path) const {
    return anyComponentMatches(path, bundlePrefixes());
}

bool PathProtection::isEndpointSecurityBundle(std::string_view bundleID) const {
    const std::string lower = TextCase::lowercased(bundleID);
    for (const auto& prefix : bundlePrefixes())
        if (startsWith(lower, prefix)) return true;
    return false;
}

bool PathProtection::isEndpointSecurityPath(const std::string& path) const {
    return hasEndpointSecurityComponent(normalise(PathText::standardize(path)));
}

// Looks two levels deep: the folder's entries and, for subdirectories, their entries, each listing
// capped at listingLimit. An unreadable top listing yields false, and an unreadable subdirectory
// is skipped.
bool PathProtection::containsEndpointSecurityItem(const std::string& folder, const DirectoryLister& list) const {
    auto entries = list(folder);
    if (!entries) return false;
    // Computed once here, so the prefix lists are not rebuilt for every entry.
    const auto prefixes = bundlePrefixes();
    const size_t count = std::min(entries->size(), listingLimit);
    for (size_t i = 0; i < count; ++i) {
        const auto& entry = (*entries)[i];
        // Each entry name is tested as its own one-component path.
        if (anyComponentMatches("/" + entry.name, prefixes)) return true;
        if (entry.kind != FileSystem::EntryKind::directory) continue;
        auto inner = list(PathText::join(folder, entry.name));
        if (!inner) continue;
        const size_t innerCount = std::min(inner->size(), listingLimit);
        for (size_t k = 0; k < innerCount; ++k)
            if (anyComponentMatches("/" + (*inner)[k].name, prefixes)) return true;
    }
    return false;
}

// Removes a leading ten-character team ID and its dot; "ABCDE12345.com.x" becomes "com.x". If the
// first dot is not at index 10, including when there is no dot, or if any of the ten characters is
// not an upper-case letter or digit, the name is returned unchanged.
std::string PathProtection::strippingTeamID(std::string_view name) {
    constexpr size_t teamIDLength = 10;
    if (name.find('.') != teamIDLength) return std::string(name);
    for (size_t i = 0; i < teamIDLength; ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::string(name);
    }
    return std::string(name.substr(teamIDLength + 1));
}

bool PathProtection::matches(std::string_view identifier, std::string_view pattern) {
    // Without a wildcard, this is a plain case-sensitive equality test.
    if (pattern.find('*') == std::string_view::npos) return identifier == pattern;
    // Splitting on '*' turns "com.apple.Settings*" into the pieces "com.apple.Settings" and "", so
    // the first piece must be a prefix and the empty last piece matches any ending.
    std::vector<std::string_view> pieces;
    size_t i = 0;
    for (;;) {
        const size_t star = pattern.find('*', i);
        if (star == std::string_view::npos) {
            pieces.push_back(pattern.substr(i));
            break;
        }
        pieces.push_back(pattern.substr(i, star - i));
        i = star + 1;
    }
    if (!startsWith(identifier, pieces.front())) return false;
    size_t position = pieces.front().size();
    // Middle pieces are found left to right, each after the previous one; for "a*b*c" against
    // "abc", "a" ends at 1, "b" is found at 1 and position becomes 2, and "c" is then checked as
    // the suffix.
    for (size_t k = 1; k + 1 < pieces.size(); ++k) {
        const size_t found = identifier.find(pieces[k], position);
        if (found == std::string_view::npos) return false;
        position = found + pieces[k].size();
    }
    const std::string_view last = pieces.back();
    // Keeps the suffix from overlapping earlier matches: for "ab*b" against "ab", position is 2
    // with nothing left, so the result is false.
    if (identifier.size() - position < last.size()) return false;
    return identifier.substr(identifier.size() - last.size()) == last;
}

// True if any pattern matches; bundleID is not lower-cased, so matching follows the patterns'
// exact capitalisation.
bool PathProtection::isSystemCriticalBundle(std::string_view bundleID) const {
    return std::any_of(systemCriticalBundles_.begin(), systemCriticalBundles_.end(),
                       [&](const std::string& pattern) { return matches(bundleID, pattern); });
}

}  // namespace vantrel
