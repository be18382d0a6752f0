#pragma once
// A macOS-like home folder in a temporary folder, for tests that need a user's home: the usual
// Library folders, a Trash and the document folders, preference files where the programs keep them
// on Linux (.config/vantrel, with XDG_CONFIG_HOME at home/.config when a program runs), a
// stand-in for the managed-preference folder beside it, and a way to run a program (usually the
// built vantrel-cli) with HOME pointing at it.
//
//   test::FixtureHome home;
//   home.writePreferences("com.quillmere.Vantrel", {{"Vantrel.userExclusions", plist::Value::strings({"~/Projects"})}});
//   auto r = home.run(VANTREL_CLI_PATH, {"policy", "--json"});
//   EXPECT_EQ(r.status, 0);

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PropertyList.hpp"
#include "platform/linux/FilePreferenceStore.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel::test {

struct ProgramResult {
    // The exit status when the program exited normally; -1 when it was killed by a signal or could not start.
    int status = -1;
    // The signal that ended it, 0 when none did.
    int signal = 0;
    std::string out;
    std::string err;
};

class FixtureHome {
public:
    // Every folder below is created; the Trash folders (the desktop's .local/share/Trash and the older
    // .Trash) and Library/Preferences are private (0700) as on the system.
    static const std::vector<std::string>& standardFolders();

    explicit FixtureHome(std::string_view prefix = "vantrel-home");

    // The home folder (a subfolder of the temporary folder, so the stand-ins below can sit beside it).
    const std::string& path() const { return home_; }
    // path() + "/" + relative
    std::string operator/(std::string_view relative) const;
    // A builder rooted at the home folder for further fixtures.
    TreeBuilder& tree() { return tree_; }

    // The desktop Trash of this home (holding files/ and info/): where programs run by `run` put what
    // they remove, since XDG_DATA_HOME is home/.local/share for them.
    std::string trashFolder() const;
    // The operation log the programs run by `run` write: home/.local/state/vantrel/operations.log,
    // since XDG_STATE_HOME is home/.local/state for them.
    std::string operationLogFile() const;

    // home/.config/vantrel, where the user's settings are.
    std::string preferencesFolder() const;
    // home/Library/Preferences, where earlier versions kept them.
    std::string legacyPreferencesFolder() const;
    // A folder that stands in for "/Library/Managed Preferences" in stores built by `store`.
    std::string managedRoot() const;

    // Writes preferencesFolder()/{domain}.plist as XML (the format written by our own store).
    std::string writePreferences(std::string_view domain, const plist::Dictionary& values);
    // Writes the managed-preference file of `domain` below managedRoot(): the computer-wide one, or
    // the one of `userName` when given.
    std::string writeManagedPreferences(std::string_view domain, const plist::Dictionary& values,
                                        const std::optional<std::string>& userName = std::nullopt);

    // A file-backed store of `domain` for this home, forced values from managedRoot() for `userName`.
    std::shared_ptr<FilePreferenceStore> store(std::string_view domain,
                                               const std::optional<std::string>& userName = std::nullopt) const;

    // The variables `run` sets: HOME, every XDG_*_HOME inside this home, then `environment` on top.
    std::map<std::string, std::string> environment(const std::map<std::string, std::string>& extra = {}) const;

    // Runs `program` with `arguments`, standard input from /dev/null, both output streams captured,
    // HOME set to this home and `environment` applied on top (an empty value removes a variable).
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}) const;

private:
    TemporaryFolder folder_;
    std::string home_;
    TreeBuilder tree_;
};

// Runs a program as FixtureHome::run does, with the environment of this process plus `environment`.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {});

}  // namespace vantrel::test
