/*
 * Works out where things live for the current user: home, the XDG base and user folders, the
 * temporary folder, host and user names, and the working directory. Environment variables count
 * only when they hold absolute paths. Otherwise values come from the password database or fixed
 * defaults, and paths go through trimTrailingSlashes so callers can append "/name". user-dirs.dirs
 * and machine-info are read whole and handed to text-only parsers. hasMacOSLayout tells a real
 * home/Library apart from one holding only this program's legacy files.
 */
#include "platform/Paths.hpp"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace vantrel::Paths {

namespace {
// A lone "/" is kept: "/home/a//" becomes "/home/a" and "///" becomes "/".
std::string trimTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The returned entry's strings point into `buffer`, so the caller must keep it alive while reading
// them. A failed lookup or an unknown uid gives none.
std::optional<passwd> lookupUser(uid_t uid, std::vector<char>& buffer) {
    passwd entry{};
    passwd* result = nullptr;
    buffer.resize(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return std::nullopt;
    return entry;
}
}  // namespace

std::string home() {
    // HOME is used only when absolute; then the password database; then "/".
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return trimTrailingSlashes(h);
    std::vector<char> buffer;
    if (auto entry = lookupUser(getuid(), buffer); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return trimTrailingSlashes(entry->pw_dir);
    return "/";
}

std::string userLibrary() {
    const std::string h = home();
    // The root home gives "/Library", not "//Library".
    return h == "/" ? "/Library" : h + "/Library";
}

namespace {
// The names in `folder`, "." and ".." left out; absent when it cannot be listed.
std::optional<std::vector<std::string>> namesIn(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Earlier versions kept this program's own log and settings in home/Library on every system. A
// Library that holds nothing else was made by us, not by macOS.
bool holdsOnlyOurOwnFiles(const std::string& library) {
    // An unreadable Library counts as not ours, so hasMacOSLayout then reports a layout.
    const auto names = namesIn(library);
    if (!names) return false;
    for (const auto& name : *names) {
        // Any other folder (Caches, Application Support…), even an empty one, is the system's own layout.
        if (name != "Logs" && name != "Preferences") return false;
        const auto inside = namesIn(library + "/" + name);
        if (!inside) return false;
        for (const auto& item : *inside) {
            const bool ours = (name == "Logs" && item == "Vantrel") ||
                              (name == "Preferences" && item.rfind("com.quillmere.Vantrel", 0) == 0);
            if (!ours) return false;
        }
    }
    return true;
}
}  // namespace

bool hasMacOSLayout(const std::string& homeFolder) {
    struct stat info {};
    const std::string library = (homeFolder == "/" ? std::string() : trimTrailingSlashes(homeFolder)) + "/Library";
    // A missing path means no layout. Any other stat error, such as permission denied, returns
    // true.
    if (::stat(library.c_str(), &info) != 0) return errno != ENOENT && errno != ENOTDIR;
    // An empty Library, or one holding only the program's own Logs and Preferences entries, is not
    // counted.
    return S_ISDIR(info.st_mode) && !holdsOnlyOurOwnFiles(library);
}

namespace {
std::string xdgHome(const char* variable, const char* relativeDefault) {
    if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return trimTrailingSlashes(v);
    const std::string h = home();
    // An unset or relative variable gives home plus the default, e.g. "/home/a/.cache"; the root
    // home gives "/.cache".
    return (h == "/" ? std::string() : h) + "/" + relativeDefault;
}

// Splits on ':' and drops empty or relative entries and repeats, keeping first-seen order:
// "/a/:/b::rel:/a" gives {"/a", "/b"}.
std::vector<std::string> xdgList(const char* variable, std::vector<std::string> defaults) {
    std::vector<std::string> out;
    if (const char* v = std::getenv(variable); v != nullptr) {
        std::string_view rest(v);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            std::string entry(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (entry.empty() || entry[0] != '/') continue;
            entry = trimTrailingSlashes(entry);
            if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
        }
    }
    // If no valid entry remains (unset, empty or only relative), the defaults are returned.
    return out.empty() ? defaults : out;
}
}  // namespace

std::string xdgCacheHome() { return xdgHome("XDG_CACHE_HOME", ".cache"); }
std::string xdgConfigHome() { return xdgHome("XDG_CONFIG_HOME", ".config"); }
std::string xdgDataHome() { return xdgHome("XDG_DATA_HOME", ".local/share"); }
std::string xdgStateHome() { return xdgHome("XDG_STATE_HOME", ".local/state"); }
std::string ownStateFolder() { return xdgStateHome() + "/vantrel"; }
std::string legacyOwnLogFolder() { return userLibrary() + "/Logs/Vantrel"; }
std::string ownSettingsFolder() { return xdgConfigHome() + "/vantrel"; }
std::string legacyOwnSettingsFolder() { return userLibrary() + "/Preferences"; }
std::vector<std::string> xdgDataDirs() { return xdgList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}); }
std::vector<std::string> xdgConfigDirs() { return xdgList("XDG_CONFIG_DIRS", {"/etc/xdg"}); }

std::optional<std::string> parseUserDirsValue(const std::string& text, const std::string& key,
                                              const std::string& homeFolder) {
    // The file is shell-sourced; xdg-user-dir accepts only KEY="$HOME/…" or KEY="/absolute", so do we.
    std::istringstream in(text);
    std::string line;
    std::optional<std::string> found;
    // Every matching line is parsed, and the last valid one wins, as the last assignment does when
    // the shell sources the file.
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        if (line.compare(start, key.size(), key) != 0 || line.size() <= start + key.size() ||
            line[start + key.size()] != '=')
            continue;
        std::string value = line.substr(start + key.size() + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // Unquoted or single-quoted values are skipped.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            // A backslash makes the next character literal; a lone backslash at the end is kept.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        // "$HOME" must be the whole value or be followed by '/': "$HOME/Desktop" with home
        // "/home/a" gives "/home/a/Desktop", and "$HOMEX" is ignored. Other relative values are
        // dropped.
        if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/'))
            found = trimTrailingSlashes(homeFolder + unescaped.substr(5));
        else if (!unescaped.empty() && unescaped[0] == '/')
            found = trimTrailingSlashes(unescaped);
    }
    return found;
}

std::string userDirectory(UserDirectory which) {
    struct Entry { const char* key; const char* fallback; };
    static constexpr Entry entries[] = {
        {"XDG_DESKTOP_DIR", "Desktop"},   {"XDG_DOWNLOAD_DIR", "Downloads"}, {"XDG_DOCUMENTS_DIR", "Documents"},
        {"XDG_MUSIC_DIR", "Music"},       {"XDG_PICTURES_DIR", "Pictures"},  {"XDG_PUBLICSHARE_DIR", "Public"},
        {"XDG_TEMPLATES_DIR", "Templates"}, {"XDG_VIDEOS_DIR", "Videos"},
    };
    // The enum value indexes this table, so the two must list folders in the same order.
    const Entry& entry = entries[static_cast<int>(which)];
    const std::string h = home();
    std::ifstream in(xdgConfigHome() + "/user-dirs.dirs");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto value = parseUserDirsValue(text.str(), entry.key, h)) return *value;
    }
    // With no file or no valid entry, the fallback name goes under home, e.g. "/home/a/Downloads".
    return (h == "/" ? std::string() : h) + "/" + entry.fallback;
}

std::string temporaryDirectory() {
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/') return trimTrailingSlashes(t);
    return "/tmp";
}

std::optional<std::string> prettyHostName(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        static const std::string key = "PRETTY_HOSTNAME=";
        if (line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // Strips one pair of matching single or double quotes.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Undo the shell escapes hostnamectl writes inside double quotes.
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        // An empty value clears an earlier match, so the last PRETTY_HOSTNAME line decides.
        found = unescaped.empty() ? std::nullopt : std::optional<std::string>(unescaped);
    }
    return found;
}

std::string networkHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back, so the name stays terminated even when gethostname cuts it.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::string hostName() {
    std::ifstream in("/etc/machine-info");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        // A pretty name from machine-info comes before the kernel's network hostname.
        if (auto pretty = prettyHostName(text.str())) return *pretty;
    }
    return networkHostName();
}

std::optional<std::string> userName() {
    std::vector<char> buffer;
    if (auto entry = lookupUser(getuid(), buffer); entry && entry->pw_name) return std::string(entry->pw_name);
    return std::nullopt;
}

std::string currentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    // Any getcwd failure gives "/".
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
    return buffer.data();
}

}  // namespace vantrel::Paths
