#pragma once
// A Linux desktop and developer home in a temporary folder, as a user of a few years would have it:
// the XDG folders (~/.cache, ~/.config, ~/.local/share, ~/.local/state), browsers with their profiles
// and caches natively and in flatpak (~/.var/app) and snap (~/snap) sandboxes, chat and music programs,
// the caches of package managers and build tools, old session and program logs, the desktop's Trash
// and recent-files list — and the things no cleaner may take: keys and keyrings, browser profiles,
// program settings and the user's documents. No ~/Library: nothing in it is shaped like a Mac's.
//
// The builder writes down, as it builds, what each Clean section should offer and what must never be
// offered; those lists are this fixture's own account of a Linux home, not read from the product.
//
//   test::LinuxHome home;
//   auto r = home.run(VANTREL_FRONTEND_PATH, {"clean", "--json"});
//   for (const auto& [section, paths] : home.expected()) …

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/FixtureHome.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel::test {

class LinuxHome {
public:
    using Clock = std::chrono::system_clock;

    // Builds the whole home; "old" items are dated ten days before `now`, "recent" ones an hour before.
    explicit LinuxHome(std::string_view prefix = "vantrel-linux-home", Clock::time_point now = Clock::now());

    const std::string& path() const { return home_; }
    std::string operator/(std::string_view relative) const;
    TreeBuilder& tree() { return tree_; }
    // The temporary folder programs run by `run` are given (TMPDIR), beside the home.
    std::string temporaryFolder() const;

    // Per Clean section id, the absolute paths it should offer when nothing runs.
    const std::map<std::string, std::set<std::string>>& expected() const { return expected_; }
    // Items that must never be offered nor moved (secrets, profiles, settings, documents, our own log,
    // fresh logs, the document portal's folder), absolute paths.
    const std::set<std::string>& neverOffered() const { return never_; }
    // Per running program (a process name), the offered paths that are its caches and are left alone
    // while it runs.
    const std::map<std::string, std::set<std::string>>& cachesOfRunningProgram() const { return running_; }

    // Runs `program` as FixtureHome::run does: HOME, TMPDIR and every XDG_*_HOME inside this fixture.
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}) const;

private:
    // Adds a file of `bytes` at `relative`; `section` (if not empty) should offer `offered` (relative,
    // default: `relative` itself).
    void item(std::string_view relative, int64_t bytes, std::string_view section = {}, std::string_view offered = {});
    void never(std::string_view relative, int64_t bytes = 100);
    void aged(std::string_view relative, Clock::time_point when);

    TemporaryFolder folder_;
    std::string home_;
    TreeBuilder tree_;
    Clock::time_point now_;
    std::map<std::string, std::set<std::string>> expected_;
    std::set<std::string> never_;
    std::map<std::string, std::set<std::string>> running_;
};

}  // namespace vantrel::test
