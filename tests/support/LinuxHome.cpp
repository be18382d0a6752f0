/*
 * Builds a fixed Linux home in a temporary folder and, while creating each file, records three
 * things: what each Clean section should offer, what must never be offered, and which offered
 * caches belong to a named running program. Three private helpers do most of the recording. item
 * creates a file and may add an offered path to a section, never creates a file and adds it to the
 * must-never set, and aged only backdates a path that already exists. All recorded paths are
 * absolute; those in the sibling tmp folder are added by hand. run gives a program this home, that
 * tmp folder as TMPDIR, and the XDG folders inside the home.
 */
#include "support/LinuxHome.hpp"

#include "support/FileDates.hpp"

namespace vantrel::test {

namespace {
// One day; with the constructor's `now` it dates the old items.
constexpr std::chrono::hours day{24};
}

LinuxHome::LinuxHome(std::string_view prefix, Clock::time_point now)
    : folder_(prefix), home_(folder_ / "home"), tree_(home_), now_(now) {
    TreeBuilder outer(folder_.path());
    // home and tmp are private siblings inside the temporary folder, and tmp is what run passes as
    // TMPDIR.
    outer.folder("home", 0700);
    outer.folder("tmp", 0700);
    // Both times come from the `now` argument, not the clock, so a test can fix them: old is now
    // minus 240 hours, recent is now minus one hour.
    const auto old = now - 10 * day;
    const auto recent = now - std::chrono::hours(1);

    // ---- The user's own cache folder: thumbnails, shader and font caches, a store's downloads.
    item(".cache/thumbnails/normal/0f1e2d3c.png", 6'000, "userAppCache", ".cache/thumbnails");
    // No section: this file only adds content inside the thumbnails folder recorded just above.
    item(".cache/thumbnails/large/9a8b7c6d.png", 18'000);
    item(".cache/mesa_shader_cache/index", 4'096, "userAppCache", ".cache/mesa_shader_cache");
    item(".cache/mesa_shader_cache/a1/b2c3", 30'000);
    item(".cache/fontconfig/0123-le64.cache-8", 12'000, "userAppCache", ".cache/fontconfig");
    item(".cache/gnome-software/odrs/ratings.json", 9'000, "userAppCache", ".cache/gnome-software");
    item(".cache/evolution/mail/trash.db", 2'000, "userAppCache", ".cache/evolution");
    // The document portal's folder (a mount point while the desktop runs) and the desktop settings
    // database's change file stay.
    never(".cache/doc/by-app/org.gnome.Evince/report.pdf");
    never(".cache/dconf/user");
    // A link in the cache folder that leads to the keys: the link would be offered, but it leads into
    // a protected place, so it must not be.
    tree_.symlink(".cache/ssh-keys", home_ + "/.ssh");
    never_.insert(home_ + "/.cache/ssh-keys");

    // ---- Browsers. Caches natively, in flatpak and in snap; their profiles never.
    item(".cache/google-chrome/Default/Cache/Cache_Data/data_0", 45'000, "browserCache",
         ".cache/google-chrome/Default/Cache");
    item(".cache/google-chrome/Default/Code Cache/js/index", 8'000, "browserCache",
         ".cache/google-chrome/Default/Code Cache");
    item(".cache/google-chrome/Profile 1/Cache/Cache_Data/f_000001", 21'000, "browserCache",
         ".cache/google-chrome/Profile 1/Cache");
    item(".config/google-chrome/Default/GPUCache/data_1", 7'000, "browserCache", ".config/google-chrome/Default/GPUCache");
    item(".config/google-chrome/GrShaderCache/data_0", 5'000, "browserCache", ".config/google-chrome/GrShaderCache");
    // Each name is joined onto the Default profile folder and written at 3000 bytes, and every one
    // must stay.
    for (const char* kept : {"History", "Cookies", "Login Data", "Bookmarks", "Preferences", "Web Data",
                             "Sessions/Session_13345", "Local Storage/leveldb/000003.log"})
        never(std::string(".config/google-chrome/Default/") + kept, 3'000);
    never(".config/google-chrome/Local State", 2'000);

    item(".cache/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data/data_0", 16'000, "browserCache",
         ".cache/BraveSoftware/Brave-Browser/Default/Cache");
    never(".config/BraveSoftware/Brave-Browser/Default/Bookmarks");

    item(".cache/mozilla/firefox/k3x9.default-release/cache2/entries/5F3A", 52'000, "browserCache",
         ".cache/mozilla/firefox/k3x9.default-release/cache2");
    item(".cache/mozilla/firefox/k3x9.default-release/startupCache/scriptCache.bin", 11'000, "browserCache",
         ".cache/mozilla/firefox/k3x9.default-release/startupCache");
    // "cache2-looking-name/x" lies in the profile under .mozilla, not under .cache, so a
    // cache-like name inside a profile must still be kept.
    for (const char* kept : {"places.sqlite", "cookies.sqlite", "logins.json", "key4.db", "prefs.js",
                             "sessionstore.jsonlz4", "cache2-looking-name/x"})
        never(std::string(".mozilla/firefox/k3x9.default-release/") + kept, 4'000);
    never(".mozilla/firefox/profiles.ini");

    // Firefox as a flatpak: its cache folder is the sandbox's own.
    item(".var/app/org.mozilla.firefox/cache/mozilla/firefox/p2q7.default/cache2/entries/AB12", 33'000, "browserCache",
         ".var/app/org.mozilla.firefox/cache/mozilla/firefox/p2q7.default/cache2");
    never(".var/app/org.mozilla.firefox/.mozilla/firefox/p2q7.default/places.sqlite", 6'000);
    never(".var/app/org.mozilla.firefox/config/user-dirs.dirs");

    // Chromium as a snap: the data shared by revisions and the current revision (a link to it).
    item("snap/chromium/common/.cache/chromium/Default/Cache/Cache_Data/data_0", 27'000, "browserCache",
         "snap/chromium/common/.cache/chromium/Default/Cache");
    // The link target is relative, so current resolves to the sibling 2890 folder.
    tree_.symlink("snap/chromium/current", "2890");
    // The file is written under the real revision folder but expected through the current link,
    // while the History file beside it is recorded by its real path.
    item("snap/chromium/2890/.config/chromium/Default/GPUCache/data_0", 3'000, "browserCache",
         "snap/chromium/current/.config/chromium/Default/GPUCache");
    never("snap/chromium/2890/.config/chromium/Default/History", 5'000);

    // ---- Chat and music programs.
    item(".config/Slack/Cache/Cache_Data/f_00000a", 24'000, "appSpecificCache", ".config/Slack/Cache");
    item(".config/Slack/Code Cache/js/0a1b", 6'000, "appSpecificCache", ".config/Slack/Code Cache");
    never(".config/Slack/Cookies");
    never(".config/Slack/storage/slack-workspaces");
    never(".config/Slack/Local Storage/leveldb/000005.ldb");
    item(".var/app/com.discordapp.Discord/config/discord/Cache/Cache_Data/data_2", 19'000, "appSpecificCache",
         ".var/app/com.discordapp.Discord/config/discord/Cache");
    never(".var/app/com.discordapp.Discord/config/discord/settings.json");
    item(".config/Signal/GPUCache/data_0", 4'000, "appSpecificCache", ".config/Signal/GPUCache");
    never(".config/Signal/sql/db.sqlite", 8'000);
    never(".config/Signal/attachments.noindex/ab/cdef", 9'000);
    never(".config/Signal/config.json");
    item(".cache/spotify/Data/ab/cdef0123.file", 64'000, "appSpecificCache", ".cache/spotify");
    never(".config/spotify/prefs");
    item(".config/teams-for-linux/Cache/Cache_Data/data_1", 5'000, "appSpecificCache", ".config/teams-for-linux/Cache");

    // ---- Package downloads and build caches.
    item(".cache/pip/http-v2/a/b/c/d/e/0123abcd", 40'000, "devTools", ".cache/pip");
    item(".npm/_cacache/content-v2/sha512/ab/cd/ef01", 36'000, "devTools", ".npm/_cacache");
    item(".cache/yarn/v6/npm-left-pad-1.3.0/package.json", 2'000, "devTools", ".cache/yarn");
    item(".local/share/pnpm/store/v3/files/00/abcdef", 14'000, "devTools", ".local/share/pnpm/store");
    item(".cache/go-build/0a/0a1b2c-d", 22'000, "devTools", ".cache/go-build");
    item("go/pkg/mod/cache/download/golang.org/x/text/@v/v0.14.0.zip", 48'000, "devTools", "go/pkg/mod");
    item(".cargo/registry/cache/index.crates.io-6f17d22bba15001f/serde-1.0.190.crate", 31'000, "devTools",
         ".cargo/registry/cache");
    item(".gradle/caches/modules-2/files-2.1/junit/junit-4.13.2.jar", 38'000, "devTools", ".gradle/caches");
    item(".cache/ccache/a/b/0123456789abcdefR", 15'000, "devTools", ".cache/ccache");
    item(".cache/node-gyp/20.11.0/include/node/node.h", 10'000, "devTools", ".cache/node-gyp");
    item(".cache/JetBrains/IntelliJIdea2023.3/caches/content.dat", 26'000, "devTools", ".cache/JetBrains");
    for (const char* kept : {".cargo/config.toml", ".cargo/bin/cargo-watch", ".gradle/gradle.properties", ".npmrc",
                             ".config/pip/pip.conf", "go/src/example.org/tool/main.go",
                             ".local/share/JetBrains/IntelliJIdea2023.3/plugins/x.jar",
                             ".config/JetBrains/IntelliJIdea2023.3/options/ide.general.xml"})
        never(kept);

    // ---- Old logs; fresh ones and our own operation log stay.
    item(".xsession-errors.old", 7'000, "systemLogs");
    aged(".xsession-errors.old", old);
    never(".xsession-errors", 2'000);
    item(".local/share/xorg/Xorg.0.log.old", 9'000, "systemLogs");
    aged(".local/share/xorg/Xorg.0.log.old", old);
    // Xorg.1.log has no .old suffix yet is expected because it is old, while Xorg.0.log below has
    // the same shape but is recent and must stay.
    item(".local/share/xorg/Xorg.1.log", 5'000, "systemLogs");
    aged(".local/share/xorg/Xorg.1.log", old);
    never(".local/share/xorg/Xorg.0.log", 3'000);
    aged(".local/share/xorg/Xorg.0.log", recent);
    item(".local/state/nvim/log", 3'000, "systemLogs");
    aged(".local/state/nvim/log", old);
    // Here the offered path is the logs folder, so both the file and the folder are backdated.
    item(".local/state/syncthing/logs/2024-01.log", 4'000, "systemLogs", ".local/state/syncthing/logs");
    aged(".local/state/syncthing/logs/2024-01.log", old);
    aged(".local/state/syncthing/logs", old);
    never(".local/state/fresh-app/app.log", 2'000);
    aged(".local/state/fresh-app/app.log", recent);
    // Our own folder in the state folder is never looked into, whatever lies there and however old.
    never(".local/state/vantrel/old-notes.log", 2'000);
    aged(".local/state/vantrel/old-notes.log", old);
    never(".local/state/wireplumber/default-nodes");
    never(".local/state/lesshst");
    // The temporary folder: a download left behind long ago, and one in progress.
    TreeBuilder temporary(folder_ / "tmp");
    temporary.fileOfSize("old-download.part", 12'000);
    setModificationTime(folder_ / "tmp/old-download.part", old);
    expected_["systemLogs"].insert(folder_ / "tmp/old-download.part");
    // Not backdated, so it keeps its creation time and counts as fresh.
    temporary.fileOfSize("in-progress.part", 2'000);
    never_.insert(folder_ / "tmp/in-progress.part");

    // ---- The desktop's Trash and recent-files list.
    item(".local/share/Trash/files/old-report.pdf", 20'000, "trash");
    // The info file gives the trashed file's original place inside this home's Documents.
    tree_.file(".local/share/Trash/info/old-report.pdf.trashinfo",
               "[Trash Info]\nPath=" + home_ + "/Documents/old-report.pdf\nDeletionDate=2024-01-02T03:04:05\n");
    // Made private after its contents exist, as the desktop keeps its Trash.
    tree_.chmod(".local/share/Trash", 0700);
    item(".local/share/recently-used.xbel", 3'000, "recentItems");

    // ---- Secrets, settings and documents.
    for (const char* kept : {".ssh/id_ed25519", ".ssh/known_hosts", ".gnupg/pubring.kbx", ".gnupg/private-keys-v1.d/A1.key",
                             ".local/share/keyrings/login.keyring", ".pki/nssdb/cert9.db", ".password-store/mail.gpg",
                             ".config/user-dirs.dirs", ".config/monitors.xml", ".bashrc", ".profile",
                             "Documents/thesis.odt", "Desktop/todo.txt", "Pictures/holiday.jpg", "Music/song.flac"})
        never(kept, 1'500);
    // .ssh and .gnupg are made private only after the loop above has created them.
    tree_.chmod(".ssh", 0700);
    tree_.chmod(".gnupg", 0700);

    // Which offered caches belong to a running program, by its process name.
    for (const char* path : {".cache/mozilla/firefox/k3x9.default-release/cache2",
                             ".cache/mozilla/firefox/k3x9.default-release/startupCache",
                             ".var/app/org.mozilla.firefox/cache/mozilla/firefox/p2q7.default/cache2"})
        running_["firefox"].insert(*this / path);
    // Each path here is the same absolute string recorded as offered above, for example
    // home/.config/Slack/Cache under appSpecificCache.
    for (const char* path : {".config/Slack/Cache", ".config/Slack/Code Cache"}) running_["slack"].insert(*this / path);
}

// Plain joining without normalisation: "a/b" gives home + "/a/b".
std::string LinuxHome::operator/(std::string_view relative) const { return home_ + "/" + std::string(relative); }

// The tmp sibling of the home, not a folder inside it.
std::string LinuxHome::temporaryFolder() const { return folder_ / "tmp"; }

// Example: item("x/f", 10, "s", "x") creates home/x/f and adds home/x to expected_["s"]. An empty
// offered path records the file itself, and an empty section records nothing.
void LinuxHome::item(std::string_view relative, int64_t bytes, std::string_view section, std::string_view offered) {
    tree_.fileOfSize(relative, bytes);
    if (!section.empty()) expected_[std::string(section)].insert(*this / (offered.empty() ? relative : offered));
}

// Creates the file and adds its absolute path to never_.
void LinuxHome::never(std::string_view relative, int64_t bytes) {
    tree_.fileOfSize(relative, bytes);
    never_.insert(*this / relative);
}

// Sets the modification time of an absolute path inside the home, so the path must already exist.
void LinuxHome::aged(std::string_view relative, Clock::time_point when) { setModificationTime(*this / relative, when); }

ProgramResult LinuxHome::run(const std::string& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment) const {
    // The fixed variables come first and every entry of `environment` replaces them, HOME
    // included. Unlike FixtureHome::environment, the XDG folders here do not follow a replaced
    // HOME, and an empty value still unsets the variable in runProgram.
    std::map<std::string, std::string> full = {
        {"HOME", home_},
        {"TMPDIR", temporaryFolder()},
        {"XDG_CACHE_HOME", home_ + "/.cache"},
        {"XDG_CONFIG_HOME", home_ + "/.config"},
        {"XDG_DATA_HOME", home_ + "/.local/share"},
        {"XDG_STATE_HOME", home_ + "/.local/state"},
    };
    for (const auto& [key, value] : environment) full[key] = value;
    return runProgram(program, arguments, full);
}

}  // namespace vantrel::test
