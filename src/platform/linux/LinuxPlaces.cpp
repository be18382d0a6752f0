#include "platform/linux/LinuxPlaces.hpp"

#include "platform/Paths.hpp"

namespace vantrel::LinuxPlaces {

namespace {

std::string below(const std::string& root, std::string_view relative) {
    return (root == "/" ? std::string() : root) + "/" + std::string(relative);
}

std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folders a Chromium-based program (a browser or an Electron application) fills with what it
// can fetch or compile again: the HTTP disk cache, compiled scripts, and GPU shader and pipeline
// caches. Nothing the user made or chose lives in them; the profile's other folders (history,
// cookies, login data, bookmarks, sessions, preferences, local and service-worker storage) stay.
const std::vector<std::string_view>& chromiumCacheNames() {
    static const std::vector<std::string_view> names = {
        "Cache",        "Code Cache",        "GPUCache",        "DawnCache",   "DawnGraphiteCache",
        "DawnWebGPUCache", "GraphiteDawnCache", "GrShaderCache", "ShaderCache",
    };
    return names;
}

// Where a Chromium-based program keeps its caches below `folder`: a browser keeps the disk cache in
// the cache base and the GPU caches in the config base, each per profile ("*") and, for the shader
// caches shared by all profiles, directly in the folder; an Electron application has one profile, the
// folder itself.
std::vector<Place> chromiumPlaces(std::string_view folder, bool perProfile) {
    std::vector<Place> places;
    // Browsers split their profiles over both bases; an Electron application keeps everything in its
    // config folder (whatever it has in the cache base is the user-cache section's).
    const std::vector<Base> bases = perProfile ? std::vector<Base>{Base::cache, Base::config} : std::vector<Base>{Base::config};
    for (const Base base : bases) {
        for (const auto name : chromiumCacheNames()) {
            if (perProfile) places.push_back({base, std::string(folder) + "/*/" + std::string(name)});
            places.push_back({base, std::string(folder) + "/" + std::string(name)});
        }
    }
    return places;
}

}  // namespace

const std::string& BaseFolders::operator[](Base base) const {
    switch (base) {
        case Base::home: return home;
        case Base::cache: return cache;
        case Base::config: return config;
        case Base::data: return data;
        case Base::state: return state;
    }
    return home;
}

BaseFolders BaseFolders::defaultsBelow(const std::string& root) {
    const std::string r = trimmed(root);
    return {r, below(r, ".cache"), below(r, ".config"), below(r, ".local/share"), below(r, ".local/state")};
}

BaseFolders BaseFolders::flatpak(const std::string& sandboxHome) {
    const std::string r = trimmed(sandboxHome);
    return {r, below(r, "cache"), below(r, "config"), below(r, "data"), below(r, ".local/state")};
}

BaseFolders BaseFolders::of(const std::string& home) {
    const std::string h = trimmed(home);
    if (h != Paths::home()) return defaultsBelow(h);
    return {h, Paths::xdgCacheHome(), Paths::xdgConfigHome(), Paths::xdgDataHome(), Paths::xdgStateHome()};
}

const std::vector<std::string_view>& snapHomes() {
    static const std::vector<std::string_view> homes = {"common", "current"};
    return homes;
}

const std::vector<Program>& browserCaches() {
    static const std::vector<Program> programs = [] {
        constexpr std::string_view chromiumWhy =
            "The browser's disk, script and GPU caches; it fetches and compiles them again. Profiles stay.";
        std::vector<Program> p;
        p.push_back({"Google Chrome", {"chrome"}, {"com.google.Chrome"}, {},
                     chromiumPlaces("google-chrome", true), chromiumWhy});
        // The snap's browser process is named like Chrome's; both are left alone while either runs.
        p.push_back({"Chromium", {"chromium", "chrome"}, {"org.chromium.Chromium"}, {"chromium"},
                     chromiumPlaces("chromium", true), chromiumWhy});
        p.push_back({"Brave", {"brave"}, {"com.brave.Browser"}, {"brave"},
                     chromiumPlaces("BraveSoftware/Brave-Browser", true), chromiumWhy});
        p.push_back({"Vivaldi", {"vivaldi-bin", "vivaldi"}, {"com.vivaldi.Vivaldi"}, {"vivaldi"},
                     chromiumPlaces("vivaldi", true), chromiumWhy});
        p.push_back({"Opera", {"opera"}, {"com.opera.Opera"}, {"opera"}, chromiumPlaces("opera", true), chromiumWhy});
        p.push_back({"Microsoft Edge", {"msedge"}, {"com.microsoft.Edge"}, {},
                     chromiumPlaces("microsoft-edge", true), chromiumWhy});
        // Firefox keeps each profile's cache in the cache base under the profile's folder name; the
        // profile itself (~/.mozilla/firefox/…) is never looked at.
        p.push_back({"Firefox",
                     {"firefox", "firefox-bin", "firefox-esr"},
                     {"org.mozilla.firefox"},
                     {"firefox"},
                     {{Base::cache, "mozilla/firefox/*/cache2"},
                      {Base::cache, "mozilla/firefox/*/startupCache"},
                      {Base::cache, "mozilla/firefox/*/thumbnails"}},
                     "Firefox's network cache, start-up cache and page thumbnails; it rebuilds them. Profiles stay."});
        return p;
    }();
    return programs;
}

const std::vector<Program>& appSpecificCaches() {
    static const std::vector<Program> programs = [] {
        constexpr std::string_view electronWhy =
            "The program's web, script and GPU caches; it fetches them again. Messages, media you saved and "
            "settings stay.";
        std::vector<Program> p;
        p.push_back({"Slack", {"slack"}, {"com.slack.Slack"}, {"slack"}, chromiumPlaces("Slack", false), electronWhy});
        p.push_back({"Discord", {"Discord", "discord"}, {"com.discordapp.Discord"}, {"discord"},
                     chromiumPlaces("discord", false), electronWhy});
        auto teams = chromiumPlaces("Microsoft/Microsoft Teams", false);
        const auto unofficial = chromiumPlaces("teams-for-linux", false);
        teams.insert(teams.end(), unofficial.begin(), unofficial.end());
        p.push_back({"Microsoft Teams", {"teams", "teams-for-linux"}, {"com.github.IsmaelMartinez.teams_for_linux"},
                     {"teams-for-linux"}, teams, electronWhy});
        p.push_back({"Signal", {"signal-desktop"}, {"org.signal.Signal"}, {"signal-desktop"},
                     chromiumPlaces("Signal", false),
                     "Signal's web, script and GPU caches; it fetches them again. Messages and attachments stay."});
        // Whatever a program keeps in the cache base is, by that base's definition, data it can do
        // without and re-create.
        p.push_back({"Zoom", {"zoom"}, {"us.zoom.Zoom"}, {"zoom-client"}, {{Base::cache, "zoom"}},
                     "Zoom's cache folder; it downloads what it needs again."});
        p.push_back({"Spotify", {"spotify"}, {"com.spotify.Client"}, {"spotify"}, {{Base::cache, "spotify"}},
                     "Spotify's cache folder of streamed and downloaded music; it streams or downloads it again."});
        return p;
    }();
    return programs;
}

const std::vector<NativePlace>& developerCaches() {
    static const std::vector<NativePlace> places = {
        {Base::cache, "pip", "pip's download and wheel cache; \"pip cache purge\" empties it."},
        {Base::cache, "yarn", "Yarn's package cache; \"yarn cache clean\" empties it."},
        {Base::home, ".yarn/berry/cache", "Yarn's global package cache; \"yarn cache clean --mirror\" empties it."},
        {Base::data, "pnpm/store", "pnpm's content-addressable store; packages are downloaded again, and projects "
                                   "keep their own hard links to the files."},
        {Base::cache, "pnpm", "pnpm's metadata cache; it is fetched again."},
        {Base::cache, "go-build", "Go's build cache; \"go clean -cache\" removes it."},
        {Base::home, "go/pkg/mod", "Go's module download cache; \"go clean -modcache\" removes it."},
        {Base::cache, "ccache", "ccache's object cache; \"ccache --clear\" empties it."},
        {Base::cache, "node-gyp", "Node.js headers downloaded by node-gyp; fetched again on the next native build."},
        {Base::cache, "JetBrains", "The JetBrains IDEs' caches and indexes; each IDE rebuilds them, as after "
                                   "\"Invalidate Caches\". Settings and plugins live elsewhere."},
    };
    return places;
}

const std::vector<NativePlace>& userLogs() {
    static const std::vector<NativePlace> places = {
        {Base::home, ".xsession-errors.old", "The error log of the X session before the current one."},
        {Base::data, "xorg/*.log", "The X server's logs of earlier sessions."},
        {Base::data, "xorg/*.log.old", "The X server's logs of earlier sessions."},
        {Base::state, "*.log", "A program's log file in the state folder."},
        {Base::state, "*/*.log", "A program's log file in the state folder."},
        {Base::state, "*/log", "A program's log folder in the state folder."},
        {Base::state, "*/logs", "A program's log folder in the state folder."},
    };
    return places;
}

const std::vector<std::string_view>& stateFoldersNeverOffered() {
    // Our own operation log lives here; it is the record of every removal.
    static const std::vector<std::string_view> names = {"vantrel"};
    return names;
}

const std::vector<NativePlace>& recentFileLists() {
    static const std::vector<NativePlace> places = {
        {Base::data, "recently-used.xbel",
         "The list of recently used files that GTK and most desktops keep; it starts again empty."},
        {Base::data, "RecentDocuments", "KDE's recent-documents entries; it starts again empty."},
    };
    return places;
}

const std::vector<OwnedCache>& cachesOwnedByOtherSections() {
    static const std::vector<OwnedCache> owned = {
        {"google-chrome", "browser cache section"},
        {"chromium", "browser cache section"},
        {"BraveSoftware", "browser cache section"},
        {"vivaldi", "browser cache section"},
        {"opera", "browser cache section"},
        {"microsoft-edge", "browser cache section"},
        {"mozilla", "browser cache section"},
        {"zoom", "app-specific cache section"},
        {"spotify", "app-specific cache section"},
        {"pip", "developer section"},
        {"yarn", "developer section"},
        {"pnpm", "developer section"},
        {"go-build", "developer section"},
        {"ccache", "developer section"},
        {"node-gyp", "developer section"},
        {"JetBrains", "developer section"},
        {"node", "developer section"},
        // The document portal's file system is mounted here while the desktop session runs; it shows
        // the user's own documents, not a cache.
        {"doc", "never offered: the document portal's mount"},
        // The desktop's settings database keeps its change-notification file here while the session runs.
        {"dconf", "never offered: in use by the desktop session"},
        // The input method's bus address; the running input method needs it.
        {"ibus", "never offered: in use by the input method"},
        {"vantrel", "never offered: our own"},
    };
    return owned;
}

const std::vector<std::string_view>& secretFolders() {
    static const std::vector<std::string_view> folders = {
        ".ssh",                    // SSH keys and known hosts
        ".gnupg",                  // GnuPG keys
        ".local/share/keyrings",   // the desktop's keyrings (GNOME Keyring)
        ".local/share/kwalletd",   // KDE Wallet
        ".pki",                    // the NSS certificate and key database
        ".password-store",         // pass
        ".netrc",                  // passwords for network logins
        ".git-credentials",        // git's stored credentials
        ".aws",                    // cloud credentials
        ".kube",                   // cluster credentials
        ".docker",                 // registry logins
        ".config/gh",              // the GitHub command line's token
        ".config/gcloud",          // cloud credentials
    };
    return folders;
}

const std::vector<std::string_view>& homeContainers() {
    static const std::vector<std::string_view> folders = {
        ".cache", ".config", ".local", ".local/share", ".local/state", ".local/bin", ".local/share/Trash",
        ".local/share/Trash/files", ".local/share/Trash/info", ".var", ".var/app", "snap", "Videos", "Public",
        "Templates",
    };
    return folders;
}

bool componentMatches(std::string_view pattern, std::string_view name) {
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == name;
    // A pattern never reaches hidden entries, nor the folder itself or its parent.
    if (name.empty() || name.front() == '.') return false;
    const std::string_view prefix = pattern.substr(0, star);
    const std::string_view suffix = pattern.substr(star + 1);
    if (name.size() < prefix.size() + suffix.size()) return false;
    return name.substr(0, prefix.size()) == prefix && name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace vantrel::LinuxPlaces
