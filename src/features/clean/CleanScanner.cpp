#include "features/clean/CleanScanner.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/PathText.hpp"
#include "core/ScanCoverage.hpp"
#include "features/clean/BuildActivity.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/ProcessList.hpp"
#include "platform/SystemWording.hpp"
#include "platform/Trash.hpp"
#include "platform/linux/LinuxPlaces.hpp"

namespace vantrel {

using Section = CleanScanner::Section;
using Plan = SafeFileDeleter::Plan;

const std::array<Section, 7> CleanScanner::allSections = {
    Section::userAppCache, Section::browserCache, Section::devTools,  Section::systemLogs,
    Section::appSpecificCache, Section::trash,    Section::recentItems,
};

namespace {

struct SectionRow {
    const char* id;
    const char* displayName;
    const char* icon;
    SafeFileDeleter::Category category;
    const char* explanation;
};

const SectionRow& row(Section section) {
    using C = SafeFileDeleter::Category;
    static const SectionRow rows[] = {
        {"userAppCache", "User App Cache", "internaldrive", C::cache,
         "Caches that apps rebuild when they next need them. Running apps are skipped."},
        {"browserCache", "Browser Cache", "network", C::cache,
         "Cached web content. Bookmarks, history, passwords and open tabs are not touched."},
        {"devTools", "Developer Tools", "hammer", C::cache, SystemWording::developerCachesExplanation()},
        {"systemLogs", "Logs & Temporary Files", "doc.text", C::log,
         "Your account's log files and temporary files untouched for three days."},
        {"appSpecificCache", "App-Specific Cache", "app.dashed", C::cache,
         "Media and download caches for chat, music and meeting apps."},
        {"trash", "Trash", "trash", C::trash, "Everything in the Trash. This is permanent."},
        {"recentItems", "Recent Items", "clock", C::leftover, SystemWording::recentItemsExplanation()},
    };
    return rows[static_cast<int>(section)];
}

const std::array<std::string_view, 8> browserCacheFolders = {
    "Library/Caches/Google/Chrome",
    "Library/Containers/com.apple.Safari/Data/Library/Caches",
    "Library/Caches/Firefox",
    "Library/Caches/Microsoft Edge",
    "Library/Caches/BraveSoftware/Brave-Browser",
    "Library/Caches/Arc",
    "Library/Caches/Vivaldi",
    "Library/Caches/com.operasoftware.Opera",
};

const std::array<std::string_view, 15> developerCacheFolders = {
    "Library/Developer/Xcode/DerivedData",
    "Library/Developer/Xcode/iOS Device Logs",
    "Library/Developer/CoreSimulator/Caches",
    "Library/Caches/com.apple.dt.Xcode",
    ".npm/_cacache",
    ".npm/_logs",
    ".cache/node",
    "Library/Caches/go-build",
    ".cargo/registry/cache",
    "Library/Caches/pip",
    ".gradle/caches",
    "Library/Caches/node-gyp",
    "Library/Caches/org.swift.swiftpm",
    "Library/Caches/org.llvm.clang",
    "Library/Caches/Homebrew",
};

const std::array<std::string_view, 9> appSpecificCacheFolders = {
    "Library/Caches/com.spotify.client",
    "Library/Caches/com.getdropbox.dropbox",
    "Library/Application Support/Slack/Cache",
    "Library/Application Support/Slack/Code Cache",
    "Library/Containers/com.microsoft.teams2/Data/Library/Caches",
    "Library/Application Support/discord/Cache",
    "Library/Application Support/discord/Code Cache",
    "Library/Caches/us.zoom.xos",
    "Library/Application Support/zoom.us/data/Cache",
};

const std::array<std::string_view, 4> sharedFileLists = {
    "com.apple.LSSharedFileList.RecentApplications.sfl2",
    "com.apple.LSSharedFileList.RecentDocuments.sfl2",
    "com.apple.LSSharedFileList.RecentServers.sfl2",
    "com.apple.LSSharedFileList.RecentHosts.sfl2",
};

constexpr const char* buildActivityUnknown =
    "Build activity could not be checked; developer caches were left alone.";
constexpr const char* temporaryFolderUninspectable = "Temporary folder could not be inspected";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string homeFolder(const std::optional<std::string>& home, const CleanScanner::Environment& environment) {
    return PathText::standardize(home ? *home : environment.homeFolder());
}

template <std::size_t N>
std::vector<std::string> joined(const std::string& home, const std::array<std::string_view, N>& relativePaths) {
    std::vector<std::string> out;
    out.reserve(N);
    for (const auto relative : relativePaths) out.push_back(PathText::join(home, relative));
    return out;
}

// The names in a folder, hidden ones left out unless asked for. The listing is recorded as looked at,
// or its failure as an issue; a folder that cannot be listed counts as empty.
std::vector<std::string> listNames(const std::string& folder, ScanCoverageRecorder* coverage, bool includeHidden) {
    auto listing = FileSystem::listDirectory(folder);
    if (!listing) {
        if (coverage) coverage->failed(folder, listing.error());
        return {};
    }
    if (coverage) coverage->checked(folder);
    std::vector<std::string> names;
    names.reserve(listing->size());
    for (auto& entry : *listing) {
        if (!includeHidden && startsWith(entry.name, ".")) continue;
        names.push_back(std::move(entry.name));
    }
    return names;
}

// Linux has no volumes folder: the mounted volumes are the mount table, which also lists every
// kernel file system (/proc, /sys, cgroups …). A volume counts once it holds a Trash folder of the
// user's own (the Trash makes one on the first move from that volume); the rest never held a Trash.
std::vector<std::string> mountedVolumesWithATrash() {
    std::vector<std::string> volumes;
    const auto points = FileSystem::mountPoints();
    if (!points) return volumes;
    const unsigned uid = Trash::currentUserID();
    for (const auto& point : *points) {
        // A shared .Trash or the older .Trashes may hold a folder of any user's.
        bool shared = false;
        for (const char* name : {".Trash", ".Trashes"}) {
            const auto info = FileSystem::status(PathText::join(point, name));
            shared = shared || (info && info->kind == FileSystem::EntryKind::directory);
        }
        if (shared || Trash::volumeHasTrash(point, uid)) volumes.push_back(point);
    }
    return volumes;
}

// ---- The Linux places ----------------------------------------------------------------------
// Beside the macOS-shaped places each section adds what a Linux home keeps of the same kind (the
// tables of LinuxPlaces). They are offered only where they are present: a home that never held them
// lacks nothing, so their absence is neither an item nor a coverage issue.

using LinuxPlaces::BaseFolders;

bool isFolder(const std::string& path) {
    const auto info = FileSystem::status(path);
    return info && info->isDirectory();
}

// A home shaped like a Mac's has a Library folder; in one without it the macOS places were never
// there, and looking for them would only report them as missing. A Library holding nothing but what
// earlier versions of this program kept there (their log and settings, or the folders emptied when
// those moved to the XDG folders) was made by us on a Linux home, not by macOS.
bool hasMacOSPlaces(const std::string& home) { return Paths::hasMacOSLayout(home); }

// The failure only says that the item is not there.
bool isAbsence(const Error& error) {
    const auto absent = [](const Error& e) {
        return (e.domain == Error::posixDomain && (e.code == ENOENT || e.code == ENOTDIR)) ||
               (e.domain == Error::fileDomain && (e.code == Error::fileNoSuchFile || e.code == Error::fileReadNoSuchFile));
    };
    return absent(error) || (error.underlying && absent(*error.underlying));
}

std::vector<std::string_view> components(std::string_view pattern) {
    std::vector<std::string_view> parts;
    while (!pattern.empty()) {
        const auto slash = pattern.find('/');
        const auto part = pattern.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
    }
    return parts;
}

// The present items that `pattern` names below `base`. Folders on the way that are not there end the
// search quietly; one that is there but cannot be listed, or an item whose status cannot be read, is
// recorded. `neverFirst` names entries of `base` itself that a "*" never reaches.
void expandPattern(const std::string& base, std::string_view pattern, ScanCoverageRecorder* coverage,
                   const std::vector<std::string_view>& neverFirst, std::vector<std::string>& out) {
    // A base folder that is not there (or cannot even be reached) holds none of these places.
    if (!isFolder(base)) return;
    const auto parts = components(pattern);
    std::vector<std::string> current{base};
    for (std::size_t i = 0; i < parts.size() && !current.empty(); ++i) {
        const bool last = i + 1 == parts.size();
        std::vector<std::string> next;
        for (const auto& folder : current) {
            if (parts[i].find('*') == std::string_view::npos) {
                next.push_back(PathText::join(folder, parts[i]));
                continue;
            }
            auto listing = FileSystem::listDirectory(folder);
            if (!listing) {
                if (coverage && !isAbsence(listing.error()) && FileSystem::exists(folder))
                    coverage->failed(folder, listing.error());
                continue;
            }
            for (const auto& entry : *listing) {
                if (!LinuxPlaces::componentMatches(parts[i], entry.name)) continue;
                if (i == 0 && std::find(neverFirst.begin(), neverFirst.end(), entry.name) != neverFirst.end()) continue;
                // Folders on the way are entered only as themselves, never through a link.
                if (!last && entry.kind != FileSystem::EntryKind::directory) continue;
                next.push_back(PathText::join(folder, entry.name));
            }
        }
        current = std::move(next);
    }
    for (auto& path : current) {
        const auto info = FileSystem::status(path);
        if (!info) {
            if (coverage && !isAbsence(info.error())) coverage->failed(path, info.error());
            continue;
        }
        out.push_back(std::move(path));
    }
}

// The homes a program may keep its folders in: the user's own, each of its flatpak sandboxes and
// each of its snap homes.
std::vector<BaseFolders> programHomes(const LinuxPlaces::Program& program, const std::string& home,
                                      const BaseFolders& native) {
    std::vector<BaseFolders> homes{native};
    for (const auto id : program.flatpakIDs)
        homes.push_back(BaseFolders::flatpak(PathText::join(PathText::join(home, LinuxPlaces::flatpakAppsFolder), id)));
    for (const auto name : program.snapNames) {
        const std::string snap = PathText::join(PathText::join(home, LinuxPlaces::snapFolder), name);
        for (const auto sub : LinuxPlaces::snapHomes()) homes.push_back(BaseFolders::defaultsBelow(PathText::join(snap, sub)));
    }
    return homes;
}

std::vector<std::string> programCaches(const std::vector<LinuxPlaces::Program>& programs, const std::string& home,
                                       ScanCoverageRecorder* coverage) {
    const BaseFolders native = BaseFolders::of(home);
    std::vector<std::string> out;
    for (const auto& program : programs)
        for (const auto& folders : programHomes(program, home, native))
            for (const auto& place : program.places) expandPattern(folders[place.base], place.path, coverage, {}, out);
    return out;
}

bool identifiesRunningProgram(const LinuxPlaces::Program& program, const std::set<std::string>& running) {
    for (const auto name : program.processNames)
        if (running.count(std::string(name)) > 0) return true;
    for (const auto id : program.flatpakIDs)
        if (running.count(std::string(id)) > 0) return true;
    return false;
}

// The Linux rows of the running-application skip table: every folder a running program keeps its
// caches in, in each of its homes (the literal start of each place, before any profile pattern).
std::vector<std::string> runningProgramFolders(const std::string& home, const std::set<std::string>& running) {
    std::vector<std::string> folders;
    if (running.empty()) return folders;
    const BaseFolders native = BaseFolders::of(home);
    for (const auto* table : {&LinuxPlaces::browserCaches(), &LinuxPlaces::appSpecificCaches()}) {
        for (const auto& program : *table) {
            if (!identifiesRunningProgram(program, running)) continue;
            for (const auto& homeFolders : programHomes(program, home, native)) {
                for (const auto& place : program.places) {
                    std::string folder = homeFolders[place.base];
                    for (const auto part : components(place.path)) {
                        if (part.find('*') != std::string_view::npos) break;
                        folder = PathText::join(folder, part);
                    }
                    folders.push_back(std::move(folder));
                }
            }
        }
    }
    return folders;
}

bool isAtOrInside(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && startsWith(path, folder) && path[folder.size()] == '/');
}

// The entries of the user's cache folder that no other section handles and no running program uses;
// mount points inside it (the document portal's among them) are never entered or offered.
void linuxUserCaches(const std::string& home, const std::set<std::string>& running, ScanCoverageRecorder* coverage,
                     std::vector<std::string>& out) {
    const std::string cache = BaseFolders::of(home).cache;
    const auto folder = FileSystem::status(cache);
    if (!folder || !folder->isDirectory()) return;
    const auto& owned = LinuxPlaces::cachesOwnedByOtherSections();
    for (const auto& name : listNames(cache, coverage, false)) {
        if (std::any_of(owned.begin(), owned.end(), [&](const auto& o) { return o.name == name; })) continue;
        if (running.count(name) > 0) continue;
        const std::string path = PathText::join(cache, name);
        const auto info = FileSystem::status(path);
        if (!info || info->isMountRoot || info->device != folder->device) continue;
        out.push_back(path);
    }
}

void nativePlaces(const std::vector<LinuxPlaces::NativePlace>& places, const BaseFolders& folders,
                  ScanCoverageRecorder* coverage, std::vector<std::string>& out) {
    for (const auto& place : places) {
        const auto& never = place.base == LinuxPlaces::Base::state ? LinuxPlaces::stateFoldersNeverOffered()
                                                                    : std::vector<std::string_view>{};
        expandPattern(folders[place.base], place.path, coverage, never, out);
    }
}

// The user's own old logs: only what has provably not changed for three days.
void linuxLogs(const std::string& home, CleanScanner::TimePoint cutoff, ScanCoverageRecorder* coverage,
               std::stop_token stop, std::vector<std::string>& out) {
    std::vector<std::string> logs;
    nativePlaces(LinuxPlaces::userLogs(), BaseFolders::of(home), coverage, logs);
    for (auto& log : logs) {
        const auto latest = CleanScanner::latestModification(log, cutoff, coverage, stop);
        if (latest && *latest < cutoff) out.push_back(std::move(log));
    }
}

// The desktop's recent-files lists, and those each flatpak sandbox keeps of its own.
void linuxRecentLists(const std::string& home, ScanCoverageRecorder* coverage, std::vector<std::string>& out) {
    nativePlaces(LinuxPlaces::recentFileLists(), BaseFolders::of(home), coverage, out);
    const std::string apps = PathText::join(home, LinuxPlaces::flatpakAppsFolder);
    if (!isFolder(apps)) return;
    for (const auto& id : listNames(apps, coverage, false))
        nativePlaces(LinuxPlaces::recentFileLists(), BaseFolders::flatpak(PathText::join(apps, id)), coverage, out);
}

// Each path once, at its first place.
std::vector<std::string> withoutRepeats(std::vector<std::string> paths) {
    std::set<std::string> seen;
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (auto& path : paths)
        if (seen.insert(path).second) out.push_back(std::move(path));
    return out;
}

std::vector<std::string> userAppCaches(const std::string& home, const std::set<std::string>& running,
                                       ScanCoverageRecorder* coverage) {
    std::vector<std::string> out;
    if (hasMacOSPlaces(home)) {
        const std::string caches = PathText::join(home, "Library/Caches");
        const auto& owned = CleanScanner::cachesOwnedByOtherSections;
        for (const auto& name : listNames(caches, coverage, false)) {
            if (std::find(owned.begin(), owned.end(), name) != owned.end()) continue;
            if (startsWith(name, "com.apple.")) continue;
            if (running.count(name) > 0) continue;
            out.push_back(PathText::join(caches, name));
        }
    }
    linuxUserCaches(home, running, coverage, out);
    return out;
}

std::vector<std::string> logsAndTemporaryFiles(const std::string& home, bool homeGiven,
                                               const CleanScanner::Environment& environment, CleanScanner::TimePoint now,
                                               ScanCoverageRecorder* coverage, std::stop_token stop) {
    std::vector<std::string> out;
    if (hasMacOSPlaces(home)) {
        // Log files of every age; our own logs (the operation log among them) stay.
        const std::string logs = PathText::join(home, "Library/Logs");
        for (const auto& name : listNames(logs, coverage, false))
            if (name != "Vantrel") out.push_back(PathText::join(logs, name));
        out.push_back(PathText::join(home, "Library/Caches/com.apple.helpd"));
    }

    // A given home's temporary folder is the macOS-shaped home/private/tmp; a Linux home has none of
    // its own (its programs share the system's), so a given Linux home offers only its logs.
    if (homeGiven && !hasMacOSPlaces(home)) {
        linuxLogs(home, now - CleanScanner::temporaryItemAge, coverage, stop, out);
        return out;
    }
    const std::string temporary =
        homeGiven ? PathText::join(home, "private/tmp") : PathText::standardize(environment.temporaryFolder());
    const auto cutoff = now - CleanScanner::temporaryItemAge;
    // A temporary folder shared by every account (sticky, as /tmp is) also holds other people's
    // items; only the user's own are offered there. A private temporary folder is the user's alone.
    const auto folder = FileSystem::status(temporary);
    const bool shared = folder && (folder->mode & 01000) != 0;
    const unsigned user = shared ? environment.userID() : 0;
    for (const auto& name : listNames(temporary, coverage, false)) {
        if (startsWith(name, "com.apple.") || name == "TemporaryItems") continue;
        const std::string item = PathText::join(temporary, name);
        if (shared) {
            const auto info = FileSystem::status(item);
            if (!info || info->ownerID != user) continue;
        }
        // Only what has provably not changed for three days: a program may still be using the rest.
        const auto latest = CleanScanner::latestModification(item, cutoff, coverage, stop);
        if (latest && *latest < cutoff) out.push_back(item);
    }
    linuxLogs(home, cutoff, coverage, stop, out);
    return out;
}

std::vector<std::string> trashItems(const std::string& home, bool homeGiven,
                                    const CleanScanner::Environment& environment, ScanCoverageRecorder* coverage) {
    // The user's Trash folders as the platform knows them: the home Trash (recorded as missing when
    // absent), the older home/.Trash while it exists, and for the live user every volume's Trash.
    // A given home is looked at on its own, without asking the environment anything.
    const Trash trash = homeGiven ? Trash(home, Trash::currentUserID())
                                  : Trash(home, environment.userID(), {}, Trash::dataHomeFor(home));
    const std::vector<std::string> volumes = homeGiven ? std::vector<std::string>{} : environment.volumes(coverage);
    std::vector<std::string> out;
    for (const auto& folder : trash.userTrashFolders(volumes, true)) {
        // The older home Trash is looked at only when it is there: a home without it lacks nothing.
        if (folder.info.empty() && folder.top.empty() && !FileSystem::status(folder.items)) continue;
        // A Trash folder that is a link (or lies behind one) to an ordinary folder is no Trash: what
        // is in it was never put in a Trash, and emptying the Trash must not offer it.
        if (FileSystem::exists(folder.items) && !Trash::isInTrashFolder(PathText::join(folder.items, "item"))) continue;
        // Hidden items are in the Trash too; a missing Trash folder is recorded as missing.
        for (const auto& name : listNames(folder.items, coverage, true))
            if (name != ".DS_Store") out.push_back(PathText::join(folder.items, name));
    }
    return out;
}

std::vector<std::string> recentItemLists(const std::string& home, ScanCoverageRecorder* coverage) {
    std::vector<std::string> out;
    if (hasMacOSPlaces(home)) {
        const std::string lists = PathText::join(home, "Library/Application Support/com.apple.sharedfilelist");
        for (const auto name : sharedFileLists) out.push_back(PathText::join(lists, name));
        out.push_back(PathText::join(home, "Library/Preferences/com.apple.recentitems.plist"));
    }
    linuxRecentLists(home, coverage, out);
    return out;
}

// The fixed macOS-shaped places of a section; in a home without a Library folder only those outside it.
template <std::size_t N>
std::vector<std::string> fixedPlaces(const std::string& home, const std::array<std::string_view, N>& relativePaths) {
    if (hasMacOSPlaces(home)) return joined(home, relativePaths);
    // The few outside it (package managers' folders) are then offered as the Linux places are: where
    // they are present.
    std::vector<std::string> out;
    for (const auto relative : relativePaths) {
        const std::string path = PathText::join(home, relative);
        if (!startsWith(relative, "Library/") && FileSystem::exists(path)) out.push_back(path);
    }
    return out;
}

}  // namespace

const char* CleanScanner::id(Section section) { return row(section).id; }
const char* CleanScanner::displayName(Section section) { return row(section).displayName; }
const char* CleanScanner::icon(Section section) { return row(section).icon; }
SafeFileDeleter::Category CleanScanner::category(Section section) { return row(section).category; }
const char* CleanScanner::explanation(Section section) { return row(section).explanation; }

std::optional<Section> CleanScanner::sectionFromID(std::string_view text) {
    for (const Section section : allSections)
        if (text == id(section)) return section;
    return std::nullopt;
}

const std::array<std::string_view, 18> CleanScanner::cachesOwnedByOtherSections = {
    "Google",     "Firefox",          "Microsoft Edge",     "BraveSoftware",   "Arc",
    "Vivaldi",    "com.operasoftware.Opera", "com.spotify.client", "com.getdropbox.dropbox", "us.zoom.xos",
    "go-build",   "pip",              "com.apple.dt.Xcode", "com.apple.helpd", "node-gyp",
    "org.swift.swiftpm", "org.llvm.clang", "Homebrew",
};

const std::array<CleanScanner::RunningApplicationRule, 21> CleanScanner::runningApplicationSkipTable = {{
    {"Library/Caches/Google/Chrome", "com.google.Chrome"},
    {"Library/Containers/com.apple.Safari/Data/Library/Caches", "com.apple.Safari"},
    {"Library/Caches/Firefox", "org.mozilla.firefox"},
    {"Library/Caches/Microsoft Edge", "com.microsoft.edgemac"},
    {"Library/Caches/BraveSoftware/Brave-Browser", "com.brave.Browser"},
    {"Library/Caches/Arc", "company.thebrowser.Browser"},
    {"Library/Caches/Vivaldi", "com.vivaldi.Vivaldi"},
    {"Library/Caches/com.operasoftware.Opera", "com.operasoftware.Opera"},
    {"Library/Developer/Xcode/DerivedData", "com.apple.dt.Xcode"},
    {"Library/Developer/Xcode/iOS Device Logs", "com.apple.dt.Xcode"},
    {"Library/Caches/com.apple.dt.Xcode", "com.apple.dt.Xcode"},
    {"Library/Developer/CoreSimulator/Caches", "com.apple.iphonesimulator"},
    {"Library/Caches/com.spotify.client", "com.spotify.client"},
    {"Library/Caches/com.getdropbox.dropbox", "com.getdropbox.dropbox"},
    {"Library/Application Support/Slack/Cache", "com.tinyspeck.slackmacgap"},
    {"Library/Application Support/Slack/Code Cache", "com.tinyspeck.slackmacgap"},
    {"Library/Containers/com.microsoft.teams2/Data/Library/Caches", "com.microsoft.teams2"},
    {"Library/Application Support/discord/Cache", "com.hnc.Discord"},
    {"Library/Application Support/discord/Code Cache", "com.hnc.Discord"},
    {"Library/Caches/us.zoom.xos", "us.zoom.xos"},
    {"Library/Application Support/zoom.us/data/Cache", "us.zoom.xos"},
}};

const CleanScanner::Environment& CleanScanner::Environment::system() {
    static const Environment environment{
        [] { return Paths::home(); },
        [] { return Paths::temporaryDirectory(); },
        [] {
            // Applications as each system knows them: bundle identifiers where there are bundles,
            // process names and flatpak application IDs on Linux.
            auto running = ProcessList::runningApplicationBundleIDs();
            running.merge(ProcessList::runningApplicationIdentities());
            return running;
        },
        [](std::stop_token stop) { return BuildActivity::runningToolNames(stop); },
        [](ScanCoverageRecorder*) { return mountedVolumesWithATrash(); },
        [] { return Trash().uid(); },
    };
    return environment;
}

std::function<std::vector<std::string>(ScanCoverageRecorder*)> CleanScanner::Environment::volumesIn(std::string folder) {
    return [folder = std::move(folder)](ScanCoverageRecorder* coverage) {
        std::vector<std::string> volumes;
        for (const auto& name : listNames(folder, coverage, false)) volumes.push_back(PathText::join(folder, name));
        return volumes;
    };
}

std::vector<std::string> CleanScanner::targets(Section section, const std::optional<std::string>& home,
                                               const BundleIDs& runningBundleIDs, const ToolNames& runningToolNames,
                                               TimePoint now, ScanCoverageRecorder* coverage, std::stop_token stop,
                                               const Environment& environment) {
    const std::string h = homeFolder(home, environment);
    if (section == Section::devTools) {
        std::set<std::string> tools;
        if (runningToolNames) {
            tools = *runningToolNames;
        } else if (!home) {
            auto detected = environment.runningToolNames(stop);
            if (!detected) {
                // Without knowing whether a build runs, its caches may be in use: offer none.
                if (coverage) coverage->record(h, ScanCoverage::Kind::unavailable, buildActivityUnknown);
                return {};
            }
            tools = std::move(*detected);
        }
        for (const auto& tool : tools)
            if (BuildActivity::isToolName(tool)) return {};
    }

    std::set<std::string> running;
    if (runningBundleIDs) running = *runningBundleIDs;
    else if (!home) running = environment.runningBundleIDs();

    std::set<std::string> skipped;
    for (const auto& rule : runningApplicationSkipTable)
        if (running.count(std::string(rule.bundleID)) > 0) skipped.insert(PathText::join(h, rule.relativePath));
    // On Linux a running program is known by its process name or its flatpak application ID; what it
    // keeps below its cache folders is left alone, in every home it may use.
    const auto runningFolders = runningProgramFolders(h, running);

    auto candidates = candidateTargets(section, home, running, now, coverage, stop, environment);
    if (skipped.empty() && runningFolders.empty()) return candidates;
    std::vector<std::string> out;
    out.reserve(candidates.size());
    for (auto& candidate : candidates) {
        if (skipped.count(candidate) > 0) continue;
        if (std::any_of(runningFolders.begin(), runningFolders.end(),
                        [&](const std::string& folder) { return isAtOrInside(candidate, folder); }))
            continue;
        out.push_back(std::move(candidate));
    }
    return out;
}

std::vector<std::string> CleanScanner::candidateTargets(Section section, const std::optional<std::string>& home,
                                                        const std::set<std::string>& running, TimePoint now,
                                                        ScanCoverageRecorder* coverage, std::stop_token stop,
                                                        const Environment& environment) {
    const std::string h = homeFolder(home, environment);
    std::vector<std::string> out;
    switch (section) {
        case Section::userAppCache: out = userAppCaches(h, running, coverage); break;
        case Section::browserCache: {
            out = fixedPlaces(h, browserCacheFolders);
            const auto linux = programCaches(LinuxPlaces::browserCaches(), h, coverage);
            out.insert(out.end(), linux.begin(), linux.end());
            break;
        }
        case Section::devTools:
            out = fixedPlaces(h, developerCacheFolders);
            nativePlaces(LinuxPlaces::developerCaches(), BaseFolders::of(h), coverage, out);
            break;
        case Section::systemLogs: out = logsAndTemporaryFiles(h, home.has_value(), environment, now, coverage, stop); break;
        case Section::appSpecificCache: {
            out = fixedPlaces(h, appSpecificCacheFolders);
            const auto linux = programCaches(LinuxPlaces::appSpecificCaches(), h, coverage);
            out.insert(out.end(), linux.begin(), linux.end());
            break;
        }
        case Section::trash: out = trashItems(h, home.has_value(), environment, coverage); break;
        case Section::recentItems: out = recentItemLists(h, coverage); break;
    }
    return withoutRepeats(std::move(out));
}

std::optional<CleanScanner::TimePoint> CleanScanner::latestModification(const std::string& path, TimePoint cutoff,
                                                                        ScanCoverageRecorder* coverage,
                                                                        std::stop_token stop) {
    const auto info = FileSystem::status(path);
    if (!info) {
        if (coverage) coverage->failed(path, info.error());
        return std::nullopt;
    }
    // A link's date says nothing about what it points to, and we never follow it to find out.
    if (info->isSymbolicLink()) return std::nullopt;
    if (info->modified >= cutoff) return info->modified;
    if (!info->isDirectory()) return info->modified;

    TimePoint latest = info->modified;
    std::optional<TimePoint> recent;
    bool failed = false;
    bool cancelled = false;
    FileSystem::WalkOptions options;
    options.statSymbolicLinks = false;  // links are skipped, so their own status is never needed
    const auto walked = FileSystem::walkTree(
        path, options,
        [&](const FileSystem::WalkEntry& entry) {
            if (stop.stop_requested()) {
                cancelled = true;
                return FileSystem::WalkAction::stop;
            }
            if (entry.kind == FileSystem::EntryKind::symbolicLink || entry.info == nullptr) {
                return FileSystem::WalkAction::proceed;
            }
            if (entry.info->modified >= cutoff) {
                recent = entry.info->modified;
                return FileSystem::WalkAction::stop;
            }
            latest = std::max(latest, entry.info->modified);
            return FileSystem::WalkAction::proceed;
        },
        [&](std::string_view failedPath, const Error& error) {
            // One unreadable corner is enough to leave the whole item alone.
            failed = true;
            if (coverage) coverage->failed(std::string(failedPath), error);
            return false;
        });
    if (!walked) {
        if (coverage) coverage->record(path, ScanCoverage::Kind::unavailable, temporaryFolderUninspectable);
        return std::nullopt;
    }
    if (cancelled) return std::nullopt;
    if (recent) return recent;
    if (failed) return std::nullopt;
    return latest;
}

Plan CleanScanner::scan(Section section, const SafeFileDeleter& deleter, const std::optional<std::string>& home,
                        ScanCoverageRecorder* coverage, std::stop_token stop, const Environment& environment) {
    const auto paths = targets(section, home, std::nullopt, std::nullopt, std::chrono::system_clock::now(), coverage,
                               stop, environment);
    return deleter.preview(paths, category(section), coverage, stop);
}

std::map<Section, Plan> CleanScanner::scanAll(const SafeFileDeleter& deleter, const std::optional<std::string>& home,
                                              std::stop_token stop, const Environment& environment) {
    std::map<Section, Plan> plans;
    for (const Section section : allSections) {
        if (stop.stop_requested()) break;
        plans.insert_or_assign(section, scan(section, deleter, home, nullptr, stop, environment));
    }
    return plans;
}

std::map<Section, Plan> CleanScanner::scanAllConcurrently(const SafeFileDeleter& deleter,
                                                          const std::optional<std::string>& home,
                                                          ScanCoverageRecorder* coverage,
                                                          const std::function<void(Section)>& onSection,
                                                          std::stop_token stop, const Environment& environment) {
    std::mutex lock;
    std::condition_variable finished;
    std::deque<std::pair<Section, Plan>> done;

    // Declared after what the children use, so they are joined before any of it goes away.
    std::vector<std::jthread> children;
    children.reserve(allSections.size());
    for (const Section section : allSections) {
        children.emplace_back([&, section] {
            Plan plan = Plan::empty();
            try {
                plan = scan(section, deleter, home, coverage, stop, environment);
            } catch (...) {
                // A section that could not be scanned offers nothing; the others still report.
            }
            {
                std::lock_guard guard(lock);
                done.emplace_back(section, std::move(plan));
            }
            finished.notify_one();
        });
    }

    std::map<Section, Plan> plans;
    for (std::size_t received = 0; received < allSections.size(); ++received) {
        std::unique_lock guard(lock);
        finished.wait(guard, [&] { return !done.empty(); });
        auto [section, plan] = std::move(done.front());
        done.pop_front();
        guard.unlock();
        plans.insert_or_assign(section, std::move(plan));
        // On the calling thread, one at a time, in the order the sections finished.
        if (onSection) onSection(section);
    }
    children.clear();  // joins
    return plans;
}

std::set<std::string> CleanScanner::currentTargetPaths(const std::optional<std::string>& home,
                                                       const BundleIDs& runningBundleIDs,
                                                       const ToolNames& runningToolNames,
                                                       const Environment& environment) {
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> paths;
    for (const Section section : allSections) {
        for (auto& path : targets(section, home, runningBundleIDs, runningToolNames, now, nullptr, {}, environment))
            paths.insert(std::move(path));
    }
    return paths;
}

Plan CleanScanner::revalidated(const Plan& plan, const std::optional<std::string>& home,
                               const BundleIDs& runningBundleIDs, const ToolNames& runningToolNames,
                               const Environment& environment) {
    return plan.keeping(currentTargetPaths(home, runningBundleIDs, runningToolNames, environment));
}

}  // namespace vantrel
