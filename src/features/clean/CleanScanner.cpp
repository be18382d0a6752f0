#include "features/clean/CleanScanner.hpp"

#include <algorithm>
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
#include "platform/Trash.hpp"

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
        {"devTools", "Developer Tools", "hammer", C::cache,
         "Selected Mac build caches and package downloads. Skipped while build tools run. Docker storage and "
         "project outputs are not included."},
        {"systemLogs", "Logs & Temporary Files", "doc.text", C::log,
         "Your account's log files and temporary files untouched for three days."},
        {"appSpecificCache", "App-Specific Cache", "app.dashed", C::cache,
         "Media and download caches for chat, music and meeting apps."},
        {"trash", "Trash", "trash", C::trash, "Everything in the Trash. This is permanent."},
        {"recentItems", "Recent Items", "clock", C::leftover,
         "The Recent Items lists in the Apple menu and Open dialogs."},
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

std::vector<std::string> userAppCaches(const std::string& home, const std::set<std::string>& running,
                                       ScanCoverageRecorder* coverage) {
    const std::string caches = PathText::join(home, "Library/Caches");
    const auto& owned = CleanScanner::cachesOwnedByOtherSections;
    std::vector<std::string> out;
    for (const auto& name : listNames(caches, coverage, false)) {
        if (std::find(owned.begin(), owned.end(), name) != owned.end()) continue;
        if (startsWith(name, "com.apple.")) continue;
        if (running.count(name) > 0) continue;
        out.push_back(PathText::join(caches, name));
    }
    return out;
}

std::vector<std::string> logsAndTemporaryFiles(const std::string& home, bool homeGiven,
                                               const CleanScanner::Environment& environment, CleanScanner::TimePoint now,
                                               ScanCoverageRecorder* coverage, std::stop_token stop) {
    std::vector<std::string> out;
    // Log files of every age; our own logs (the operation log among them) stay.
    const std::string logs = PathText::join(home, "Library/Logs");
    for (const auto& name : listNames(logs, coverage, false))
        if (name != "Vantrel") out.push_back(PathText::join(logs, name));
    out.push_back(PathText::join(home, "Library/Caches/com.apple.helpd"));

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
        // Hidden items are in the Trash too; a missing Trash folder is recorded as missing.
        for (const auto& name : listNames(folder.items, coverage, true))
            if (name != ".DS_Store") out.push_back(PathText::join(folder.items, name));
    }
    return out;
}

std::vector<std::string> recentItemLists(const std::string& home) {
    const std::string lists = PathText::join(home, "Library/Application Support/com.apple.sharedfilelist");
    std::vector<std::string> out;
    for (const auto name : sharedFileLists) out.push_back(PathText::join(lists, name));
    out.push_back(PathText::join(home, "Library/Preferences/com.apple.recentitems.plist"));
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
        [] { return ProcessList::runningApplicationBundleIDs(); },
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

    auto candidates = candidateTargets(section, home, running, now, coverage, stop, environment);
    if (skipped.empty()) return candidates;
    std::vector<std::string> out;
    out.reserve(candidates.size());
    for (auto& candidate : candidates)
        if (skipped.count(candidate) == 0) out.push_back(std::move(candidate));
    return out;
}

std::vector<std::string> CleanScanner::candidateTargets(Section section, const std::optional<std::string>& home,
                                                        const std::set<std::string>& running, TimePoint now,
                                                        ScanCoverageRecorder* coverage, std::stop_token stop,
                                                        const Environment& environment) {
    const std::string h = homeFolder(home, environment);
    switch (section) {
        case Section::userAppCache: return userAppCaches(h, running, coverage);
        case Section::browserCache: return joined(h, browserCacheFolders);
        case Section::devTools: return joined(h, developerCacheFolders);
        case Section::systemLogs: return logsAndTemporaryFiles(h, home.has_value(), environment, now, coverage, stop);
        case Section::appSpecificCache: return joined(h, appSpecificCacheFolders);
        case Section::trash: return trashItems(h, home.has_value(), environment, coverage);
        case Section::recentItems: return recentItemLists(h);
    }
    return {};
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
