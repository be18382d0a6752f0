// A desktop session usually sets the XDG base directories, XDG_DATA_HOME among them, and with it the
// place of the user's Trash. Programs run on a fixture home must never reach those: with all four set
// to sentinel folders in the environment the tests were started from, every removing subcommand puts
// its items into the fixture's own Trash and leaves the sentinels exactly as they were.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "support/AppBundleFixture.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureHome.hpp"
#include "support/TrashContents.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Sets the variables in this test program for the lifetime of the guard.
class ScopedVariables {
public:
    explicit ScopedVariables(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* old = ::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(FixtureIsolation, ASetXDGDataHomeOutsideTheFixtureIsNeverTouched) {
    test::TemporaryFolder desktop("vantrel-desktop-xdg");
    test::TreeBuilder sentinel(desktop.path());
    sentinel.folder("data/Trash/files", 0700);
    sentinel.folder("data/Trash/info", 0700);
    sentinel.file("config/keep", "the desktop's settings");
    sentinel.folder("cache");
    sentinel.folder("state");
    const auto sentinelBefore = test::snapshotTree(desktop.path());
    const ScopedVariables desktopSession({{"XDG_DATA_HOME", desktop / "data"},
                                          {"XDG_CONFIG_HOME", desktop / "config"},
                                          {"XDG_CACHE_HOME", desktop / "cache"},
                                          {"XDG_STATE_HOME", desktop / "state"}});

    const auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 120);
    const struct Row {
        const char* name;
        std::function<std::string(test::FixtureHome&)> setUp;  // returns the item that must be trashed
        std::vector<std::string> arguments;
    } rows[] = {
        {"clean",
         [](test::FixtureHome& h) {
             h.tree().file("Library/Caches/com.example.editor/cache.db", "cache");
             return h / "Library/Caches/com.example.editor";
         },
         {"clean", "--apply", "--yes", "--section", "userAppCache"}},
        {"duplicates",
         [](test::FixtureHome& h) {
             h.tree().file("Documents/a/report.bin", std::string(1'200'000, 'd'));
             return h.tree().file("Documents/b/report copy.bin", std::string(1'200'000, 'd'));
         },
         {"duplicates", "--apply", "--yes", "--keep", "KEEP"}},
        {"orphans",
         [&old](test::FixtureHome& h) {
             const auto path = h.tree().file("Library/Preferences/com.gone.editor.plist", "x");
             test::setModificationTime(path, old);
             return path;
         },
         {"orphans", "--apply", "--yes"}},
        {"uninstall",
         [](test::FixtureHome& h) {
             return test::makeAppBundle(h.tree(), "Applications/Editor.app",
                                        {{"CFBundleIdentifier", "com.vendor.editor"}, {"CFBundleName", "Editor"}});
         },
         {"uninstall", "Editor", "--apply", "--yes"}},
    };
    for (const auto& row : rows) {
        test::FixtureHome home("vantrel-isolated-home");
        const std::string item = row.setUp(home);
        const auto itemBefore = test::snapshotItem(item);
        auto arguments = row.arguments;
        for (auto& argument : arguments)
            if (argument == "KEEP") argument = home / "Documents/a/report.bin";
        // The fixture's run sets the XDG homes inside the fixture, whatever this program has.
        const auto r = home.run(VANTREL_FRONTEND_PATH, arguments, {{"NO_COLOR", "1"}});
        EXPECT_EQ(r.status, 0) << row.name << ": " << r.out << r.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(item))) << row.name;
        const auto trashed = test::readTrash(home.trashFolder());
        ASSERT_TRUE(trashed.contains(item)) << row.name << ": not in the fixture's Trash";
        EXPECT_EQ(test::snapshotItem(trashed.at(item).filesPath), itemBefore) << row.name;
        EXPECT_EQ(test::snapshotTree(desktop.path()), sentinelBefore) << row.name << " reached the desktop's folders";
    }
}

}  // namespace
}  // namespace vantrel
