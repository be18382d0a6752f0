/*
 * Tests Paths, which resolves XDG base folders and search lists from the environment, reads
 * user-dirs values, and decides whether a home has the macOS layout. ScopedEnvironment sets
 * variables for one block and puts the old values back in its destructor, so each test sees only
 * the values it chose. Tests that touch the disk work in a unique folder made with mkdtemp under
 * /tmp and remove it at the end.
 */
#include "platform/Paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// Sets variables for the length of a test and puts the previous values back.
class ScopedEnvironment {
public:
    // Records each variable's old value before changing it, with an unset variable stored as
    // nullopt. This lets the destructor unset it again instead of leaving it set to an empty
    // string. A nullopt in values unsets the variable, while an empty string sets it to empty.
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // Each name is stored once, so the order in which values are restored does not matter.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(PathsTest, BaseDirectoriesTakeAbsoluteVariablesAndOtherwiseTheirDefaultsBelowHome) {
    ScopedEnvironment env({{"HOME", "/home/ana/"},
                           {"XDG_CACHE_HOME", "/var/cache/ana/"},
                           {"XDG_CONFIG_HOME", "relative/config"},
                           {"XDG_DATA_HOME", std::nullopt},
                           {"XDG_STATE_HOME", ""}});
    // The trailing slash is dropped, turning "/var/cache/ana/" into "/var/cache/ana". Data (unset)
    // and state (empty) both fall back below HOME, also without its slash, so "/home/ana/" plus
    // ".local/share" gives "/home/ana/.local/share".
    EXPECT_EQ(Paths::xdgCacheHome(), "/var/cache/ana");
    EXPECT_EQ(Paths::xdgConfigHome(), "/home/ana/.config");  // a relative value is ignored
    EXPECT_EQ(Paths::xdgDataHome(), "/home/ana/.local/share");
    EXPECT_EQ(Paths::xdgStateHome(), "/home/ana/.local/state");
}

TEST(PathsTest, SearchListsDropRelativeAndRepeatedEntriesAndFallBackToTheDefaults) {
    {
        // The list is split on ':' and each entry loses its trailing slash. The relative "rel" and
        // the empty entry are dropped. "/opt/share/" and the final "/opt/share" become the same
        // path, so only the first is kept, in first-seen order. An empty XDG_CONFIG_DIRS falls
        // back to /etc/xdg.
        ScopedEnvironment env({{"XDG_DATA_DIRS", "/opt/share/:rel::/usr/share:/opt/share"}, {"XDG_CONFIG_DIRS", ""}});
        EXPECT_EQ(Paths::xdgDataDirs(), (std::vector<std::string>{"/opt/share", "/usr/share"}));
        EXPECT_EQ(Paths::xdgConfigDirs(), (std::vector<std::string>{"/etc/xdg"}));
    }
    {
        // When every entry is dropped, the default list is used just as it would be for an unset
        // variable.
        ScopedEnvironment env({{"XDG_DATA_DIRS", "only/relative"}, {"XDG_CONFIG_DIRS", std::nullopt}});
        EXPECT_EQ(Paths::xdgDataDirs(), (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
    }
}

TEST(PathsTest, UserDirsValuesAreReadAsXdgUserDirReadsThem) {
    const std::string text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n"
        "XDG_VIDEOS_DIR=\"/media/disk/Videos/\"\n"
        "XDG_MUSIC_DIR=\"$HOME\"\n"
        "XDG_TEMPLATES_DIR=$HOME/Vorlagen\n"
        "XDG_PUBLICSHARE_DIR=\"relative/Public\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Mit \\\"Zitat\\\"\"\n";
    const std::string home = "/home/ana";
    struct Case { const char* key; std::optional<std::string> expected; };
    // $HOME is expanded only when it stands alone or is followed by '/', so "$HOME" is accepted
    // and "$HOMEWORK" is refused. Values must be quoted and absolute after expansion, and \"
    // inside quotes becomes a plain quote.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR", "/home/ana/Schreibtisch"},
        {"XDG_PICTURES_DIR", "/home/ana/Fotos"},          // the last line wins, as when the shell sources it
        {"XDG_VIDEOS_DIR", "/media/disk/Videos"},
        {"XDG_MUSIC_DIR", "/home/ana"},                   // the home itself: disabled, callers leave it out
        {"XDG_TEMPLATES_DIR", std::nullopt},              // unquoted values are not accepted
        {"XDG_PUBLICSHARE_DIR", std::nullopt},
        {"XDG_DOCUMENTS_DIR", std::nullopt},
        {"XDG_DOWNLOAD_DIR", "/home/ana/Mit \"Zitat\""},
        {"XDG_NOT_THERE_DIR", std::nullopt},
    };
    // The file text and the home are passed in directly, so this parser needs neither the
    // environment nor the disk.
    for (const auto& c : cases) EXPECT_EQ(Paths::parseUserDirsValue(text, c.key, home), c.expected) << c.key;
}

TEST(PathsTest, UserDirectoryReadsTheUserDirsFileOfTheConfigFolderAndDefaultsOtherwise) {
    char pattern[] = "/tmp/vantrel-paths-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern then holds the created folder's
    // path.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // With XDG_CONFIG_HOME set to root/cfg, userDirectory reads root/cfg/user-dirs.dirs. Keys
    // missing from that file fall back to defaults below HOME, as the Videos and Downloads checks
    // show.
    ScopedEnvironment env({{"HOME", root}, {"XDG_CONFIG_HOME", root + "/cfg"}});
    ASSERT_EQ(::mkdir((root + "/cfg").c_str(), 0700), 0);
    {
        FILE* f = std::fopen((root + "/cfg/user-dirs.dirs").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", f);
        std::fclose(f);
    }
    EXPECT_EQ(Paths::userDirectory(Paths::UserDirectory::pictures), root + "/Bilder");
    EXPECT_EQ(Paths::userDirectory(Paths::UserDirectory::videos), root + "/Videos");
    EXPECT_EQ(Paths::userDirectory(Paths::UserDirectory::download), root + "/Downloads");
    // The file goes first, then cfg, then root, because rmdir only removes empty folders.
    std::remove((root + "/cfg/user-dirs.dirs").c_str());
    ::rmdir((root + "/cfg").c_str());
    ::rmdir(root.c_str());
}

}  // namespace
// A Library folder counts only when it is a folder, possibly reached through a symbolic link, that
// holds something besides the application's own log folder and preference file. An empty Library
// does not count, and neither does a Library that is a plain file.
TEST(PathsTest, AHomeHasTheMacOSLayoutWhenItHasALibraryOfItsOwn) {
    char pattern[] = "/tmp/vantrel-layout-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // ASSERT_EQ inside the lambda returns only from the lambda, so a failing setup command is
    // reported but the loop goes on.
    auto sh = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
    struct Row {
        const char* what;
        const char* setup;  // shell commands run in a fresh home
        bool macOS;
    };
    const std::vector<Row> rows = {
        {"no Library", "true", false},
        {"a Library with Caches", "mkdir -p Library/Caches", true},
        {"an empty Library", "mkdir Library", false},
        {"only our own log", "mkdir -p Library/Logs/Vantrel && touch Library/Logs/Vantrel/operations.log", false},
        {"our log and settings", "mkdir -p Library/Logs/Vantrel Library/Preferences && touch Library/Preferences/com.quillmere.Vantrel.plist", false},
        {"another app's log beside ours", "mkdir -p Library/Logs/Vantrel Library/Logs/Other", true},
        {"another preference file", "mkdir -p Library/Preferences && touch Library/Preferences/com.example.plist", true},
        {"Library is a file", "touch Library", false},
        {"Library links to a folder", "mkdir -p elsewhere/Caches && ln -s elsewhere Library", true},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string home = root + "/home" + std::to_string(n++);
        // Each row gets a fresh home folder, so one row's setup cannot affect another's result.
        sh("mkdir -p '" + home + "' && cd '" + home + "' && " + row.setup);
        EXPECT_EQ(Paths::hasMacOSLayout(home), row.macOS) << row.what;
    }
    sh("rm -rf '" + root + "'");
}

}  // namespace vantrel
