#pragma once
// The Clean area: seven sections of files that can go without harm. For each section the scanner
// works out the current user's target locations and hands them to the safe file deleter's preview,
// which measures them and sets aside what is protected or already gone. Caches of running
// applications are left alone, developer caches are offered only while no build tool runs, and
// temporary files only once nothing in them has changed for three days. Nothing here deletes.

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/SafeFileDeleter.hpp"

namespace vantrel {

class ScanCoverageRecorder;

struct CleanScanner {
    // In this order everywhere: iterations, plans, the command-line output.
    enum class Section { userAppCache, browserCache, devTools, systemLogs, appSpecificCache, trash, recentItems };
    static const std::array<Section, 7> allSections;

    static const char* id(Section section);  // "userAppCache", … (its identity in dictionaries and JSON)
    static std::optional<Section> sectionFromID(std::string_view id);
    static const char* displayName(Section section);  // "User App Cache", …
    static const char* icon(Section section);         // a symbol name for the interface
    static SafeFileDeleter::Category category(Section section);
    static const char* explanation(Section section);

    // Folders directly in the user's caches folder that other sections, or nobody, handle.
    static const std::array<std::string_view, 18> cachesOwnedByOtherSections;

    // A target at `relativePath` (below the home folder) is dropped while an application with
    // `bundleID` runs: its cache is in use.
    struct RunningApplicationRule {
        std::string_view relativePath;
        std::string_view bundleID;
    };
    static const std::array<RunningApplicationRule, 21> runningApplicationSkipTable;

    using TimePoint = std::chrono::system_clock::time_point;
    // Temporary items count as untouched after this long.
    static constexpr std::chrono::seconds temporaryItemAge{259'200};

    // What "the current user" means when no home folder is given: that user's home and temporary
    // folders, live detection of running applications and build tools, and the other volumes'
    // Trash folders. Tests give their own to exercise the live paths on a fixture.
    struct Environment {
        std::function<std::string()> homeFolder;
        std::function<std::string()> temporaryFolder;
        // What identifies running applications: bundle identifiers where applications have them; on
        // Linux the process names and the application IDs of running flatpak sandboxes.
        std::function<std::set<std::string>()> runningBundleIDs;
        std::function<std::optional<std::set<std::string>>(std::stop_token)> runningToolNames;
        // The top folders of the mounted volumes whose Trash folders of the user's belong to the
        // user's Trash (see Trash::userTrashFolders).
        std::function<std::vector<std::string>(ScanCoverageRecorder*)> volumes;
        std::function<unsigned()> userID;

        static const Environment& system();
        // Volumes as the visible entries of one folder, the way a volumes folder lists them; a folder
        // that cannot be listed is recorded in the coverage.
        static std::function<std::vector<std::string>(ScanCoverageRecorder*)> volumesIn(std::string folder);
    };

    using BundleIDs = std::optional<std::set<std::string>>;
    using ToolNames = std::optional<std::set<std::string>>;

    // The section's target locations. An absent `home` means the current user's home with live
    // detection of whatever of `runningBundleIDs` / `runningToolNames` is not given; with a given
    // home detection is off (missing sets count as empty), the temporary folder is home/private/tmp
    // and only that home's Trash folders are examined (home/.local/share/Trash and the older
    // home/.Trash).
    static std::vector<std::string> targets(Section section, const std::optional<std::string>& home,
                                            const BundleIDs& runningBundleIDs, const ToolNames& runningToolNames,
                                            TimePoint now, ScanCoverageRecorder* coverage,
                                            std::stop_token stop = {}, const Environment& environment = Environment::system());

    // The section's locations before the running-application skip table is applied. `running` is the
    // settled set of running application identifiers. The macOS-shaped places are looked at only in a
    // home with a Library folder; beside them come the Linux places of the same kind (LinuxPlaces),
    // each offered only where it is present.
    static std::vector<std::string> candidateTargets(Section section, const std::optional<std::string>& home,
                                                     const std::set<std::string>& running, TimePoint now,
                                                     ScanCoverageRecorder* coverage, std::stop_token stop = {},
                                                     const Environment& environment = Environment::system());

    // The newest modification time in the item (the item itself and, for a folder, everything below
    // it; links are not followed), or absent when it cannot be trusted: an unreadable entry, a
    // symbolic link at the top, or `stop` requested. Returns early with the first date at or after
    // `cutoff`.
    static std::optional<TimePoint> latestModification(const std::string& path, TimePoint cutoff,
                                                       ScanCoverageRecorder* coverage, std::stop_token stop = {});

    // One section's plan, with the targets computed now.
    static SafeFileDeleter::Plan scan(Section section, const SafeFileDeleter& deleter,
                                      const std::optional<std::string>& home, ScanCoverageRecorder* coverage,
                                      std::stop_token stop = {}, const Environment& environment = Environment::system());

    // Every section's plan, one after another in section order, without a coverage recorder. Returns
    // what it has when `stop` is requested before a section starts.
    static std::map<Section, SafeFileDeleter::Plan> scanAll(const SafeFileDeleter& deleter,
                                                            const std::optional<std::string>& home,
                                                            std::stop_token stop = {},
                                                            const Environment& environment = Environment::system());

    // All seven sections at once on their own threads, sharing `coverage` and `deleter`. As each one
    // finishes, its plan is stored and `onSection` is called on the calling thread, in completion
    // order. Returns when all are done.
    static std::map<Section, SafeFileDeleter::Plan> scanAllConcurrently(
        const SafeFileDeleter& deleter, const std::optional<std::string>& home, ScanCoverageRecorder* coverage,
        const std::function<void(Section)>& onSection = {}, std::stop_token stop = {},
        const Environment& environment = Environment::system());

    // The paths of all targets of all sections, computed now without coverage.
    static std::set<std::string> currentTargetPaths(const std::optional<std::string>& home,
                                                    const BundleIDs& runningBundleIDs = std::nullopt,
                                                    const ToolNames& runningToolNames = std::nullopt,
                                                    const Environment& environment = Environment::system());

    // `plan` narrowed to the items that are still targets: run just before executing a plan made
    // earlier, it drops what an application or a build started since, or a recent change to a
    // temporary item, has taken out.
    static SafeFileDeleter::Plan revalidated(const SafeFileDeleter::Plan& plan, const std::optional<std::string>& home,
                                             const BundleIDs& runningBundleIDs = std::nullopt,
                                             const ToolNames& runningToolNames = std::nullopt,
                                             const Environment& environment = Environment::system());
};

}  // namespace vantrel
