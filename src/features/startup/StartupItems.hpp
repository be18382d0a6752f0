#pragma once
// The launch configurations that start programs in the background: the user's own launch agents
// and the computer-wide launch agents and daemons. Listing reads each configuration file, tells
// which program it starts and whether that program is gone, marks what must not be touched, and
// finds the privileged helper tool an item brings along. Listing never changes anything; a user
// agent can be stopped, and a selection turned into a removal plan of the safe file deleter.

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/ProcessRunner.hpp"
#include "core/SafeFileDeleter.hpp"

namespace vantrel {

class PathProtection;
class ScanCoverageRecorder;

class StartupItems {
public:
    enum class Scope { user, systemAgent, systemDaemon };
    // "For You", "All Users", "System".
    static const char* text(Scope scope);

    struct Item {
        std::string url;  // the configuration file
        std::string label;
        std::optional<std::string> program;
        Scope scope = Scope::user;
        bool programMissing = false;
        bool runsAtLoad = false;
        bool isProtected = false;
        std::optional<std::string> helperTool;
        bool contentsUnreadable = false;

        const std::string& id() const { return url; }
        // The application bundle the program lies in, without ".app".
        std::optional<std::string> owningAppName() const;
        bool isRemovable() const { return scope == Scope::user && !isProtected; }
        bool needsAdministrator() const { return scope != Scope::user; }
        bool canRemove(bool helperEnabled) const { return !isProtected && (scope == Scope::user || helperEnabled); }
        bool operator==(const Item&) const = default;
    };

    static constexpr const char* notADictionaryDetail = "The startup configuration could not be read.";
    // Configuration files larger than this are not read.
    static constexpr size_t maximumFileBytes = 8u << 20;

    // The shared protection, the blocking process runner and the current user.
    StartupItems();
    // `protection` must outlive this object.
    StartupItems(const PathProtection& protection, ProcessRunner::Runner runner, uint32_t userID);

    // Items of home/Library/LaunchAgents, library/LaunchAgents and library/LaunchDaemons, sorted by
    // label (user's locale, case ignored, equal labels in discovery order).
    std::vector<Item> scan(const std::string& home, const std::string& library, ScanCoverageRecorder* coverage) const;
    Item item(const std::string& url, Scope scope, const std::string& helperTools, ScanCoverageRecorder* coverage) const;
    // The removable items' files, then their helper tools (each location once), in category leftover.
    SafeFileDeleter::Plan removalPlan(const std::vector<Item>& items, bool helperEnabled,
                                      const SafeFileDeleter& deleter) const;
    // Unloads a user agent from the login session ("launchctl bootout gui/{uid} {file}"); computer-wide
    // and protected items are left alone. The outcome is not reported.
    std::future<void> stop(const Item& item) const;

private:
    const PathProtection* protection_;
    ProcessRunner::Runner runner_;
    uint32_t userID_;
};

}  // namespace vantrel
