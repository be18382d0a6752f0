#include "platform/DesktopApplications.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/XmlEventReader.hpp"

namespace vantrel {
namespace {

// Entries, status files and metadata are small; anything far larger is not what it claims to be.
constexpr size_t maximumEntryBytes = DesktopEntry::maximumBytes;
// The status file lists every package on the system, so it gets the largest limit; a list file
// holds the paths of one package only.
constexpr size_t maximumStatusBytes = 256u << 20;
constexpr size_t maximumListBytes = 64u << 20;
constexpr size_t maximumMetadataBytes = 8u << 20;

// Adds a "/" only when the folder lacks one, and an empty folder yields the bare name:
// join("/usr/share/", "x") and join("/usr/share", "x") both give "/usr/share/x".
std::string join(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

// A path without a slash is returned whole.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares against the folder with a trailing slash, so "/var/lib/flatpak/exportsX/a" is not
// inside "/var/lib/flatpak/exports"; an empty folder contains nothing.
bool startsWithFolder(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.starts_with(prefix);
}

// Returns an empty view for all-blank input; otherwise the span from the first to the last
// character that is not a space, tab, CR or LF.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Folds ASCII letters only, which is enough for suffixes such as ".AppImage" against ".appimage".
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = text[text.size() - suffix.size() + i];
        char b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Strips the 8-character ".desktop" suffix, so "org.example.App.desktop" becomes
// "org.example.App"; other ids are returned unchanged.
std::string withoutDesktopSuffix(const std::string& id) {
    return id.ends_with(".desktop") ? id.substr(0, id.size() - 8) : id;
}

// Launchers shared by many applications: a program of this name says nothing about whose folders
// are whose.
bool isSharedLauncher(const std::string& name) {
    static const std::set<std::string> launchers{"env", "sh", "bash", "dash", "zsh", "flatpak", "snap",
                                                 "python", "python3", "perl", "ruby", "java", "node",
                                                 "xdg-open", "gio", "exo-open", "kioclient5", "pkexec",
                                                 "sudo", "su-to-root", "x-terminal-emulator", "gtk-launch"};
    // Matched against the last component of the Exec program; versioned interpreters such as
    // "python3.12" are caught by the prefix test.
    return launchers.count(name) > 0 || name.starts_with("python3.");
}

// The allocated bytes of one file or, for a folder, of everything below it (links not followed).
int64_t allocatedSize(const std::string& path) {
    // A path that cannot be examined counts as zero bytes rather than failing the listing.
    auto status = FileSystem::status(path);
    if (!status) return 0;
    if (!status->isDirectory()) return status->allocatedBytes;
    int64_t total = status->allocatedBytes;
    FileSystem::WalkOptions options;
    (void)FileSystem::walkTree(
        path, options,
        [&](const FileSystem::WalkEntry& entry) {
            // The folder's own allocation plus that of each entry the walk reports; entries
            // without info add nothing.
            if (entry.info) total += entry.info->allocatedBytes;
            return FileSystem::WalkAction::proceed;
        },
        [](std::string_view, const Error&) { return true; });
    return total;
}

struct FoundEntry {
    std::string id;    // desktop-file id, with ".desktop"
    std::string path;  // where it was found
};

// Every *.desktop file below `folder`, recursively (ids of sub-folders carry a "-").
void collectEntries(const std::string& folder, const std::string& relative, std::vector<FoundEntry>& found,
                    std::vector<std::pair<std::string, Error>>* unreadable, int depth) {
    auto entries = FileSystem::listDirectory(folder);
    if (!entries) {
        // A folder that is not there is not a failure: most of the search list is optional.
        if (unreadable && FileSystem::exists(folder)) unreadable->emplace_back(folder, entries.error());
        return;
    }
    for (const auto& entry : *entries) {
        // Hidden files and folders are skipped, and so is everything below a hidden folder.
        if (entry.name.starts_with(".")) continue;
        const std::string path = join(folder, entry.name);
        // The path relative to the search folder, such as "kde/app.desktop", from which the id is
        // made.
        const std::string rel = relative.empty() ? entry.name : relative + "/" + entry.name;
        if (entry.kind == FileSystem::EntryKind::directory) {
            // Recursion stops eight folders below the search root, which bounds the walk.
            if (depth < 8) collectEntries(path, rel, found, unreadable, depth + 1);
            continue;
        }
        // The length test requires at least one character before ".desktop".
        if (entry.name.size() > 8 && entry.name.ends_with(".desktop")) found.push_back({DesktopEntry::fileID(rel), path});
    }
}

// Records the version attribute of the first release element nested in a releases element; once a
// version is set later releases are ignored, and blank versions are skipped.
class AppStreamReader : public XmlEventHandler {
public:
    void startElement(std::string_view name, const Attributes& attributes) override {
        // A counter rather than a flag, so nested releases elements keep the state until the
        // outermost one closes.
        if (name == "releases") ++inReleases_;
        if (name == "release" && inReleases_ > 0 && !version) {
            for (const auto& [key, value] : attributes)
                if (key == "version" && !trimmed(value).empty()) version = std::string(trimmed(value));
        }
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view name) override {
        if (name == "releases" && inReleases_ > 0) --inReleases_;
    }
    std::optional<std::string> version;

private:
    int inReleases_ = 0;
};

// dpkg's view of which package holds which desktop entry, read once per listing.
class DpkgIndex {
public:
    explicit DpkgIndex(const std::string& database) : database_(database) {
        auto status = readWholeFile(join(database, "status"), maximumStatusBytes);
        if (!status) return;
        for (auto& package : DesktopApplications::parseDpkgStatus(*status))
            if (package.installed()) packages_.emplace(package.name, std::move(package));
        auto lists = FileSystem::listDirectory(join(database, "info"));
        if (!lists) return;
        for (const auto& list : *lists) {
            const auto package = DesktopApplications::packageOfListFile(list.name);
            if (!package || !packages_.count(*package)) continue;
            // The list path is remembered so files() can reread it on demand.
            listFiles_[*package] = join(join(database, "info"), list.name);
            auto text = readWholeFile(listFiles_[*package], maximumListBytes);
            if (!text) continue;
            forEachLine(*text, [&](std::string_view line) {
                if (line.ends_with(".desktop") && line.find("/applications/") != std::string_view::npos)
                    owners_.emplace(std::string(line), *package);
            });
        }
    }

    // Tries the entry path as found, then with symlinks resolved, so an entry reached through a
    // linked folder still matches the path the list file recorded.
    const DesktopApplications::DebianPackage* owner(const std::string& entryPath) const {
        auto found = owners_.find(entryPath);
        if (found == owners_.end()) found = owners_.find(FileSystem::resolvingSymlinks(entryPath));
        if (found == owners_.end()) return nullptr;
        auto package = packages_.find(found->second);
        return package == packages_.end() ? nullptr : &package->second;
    }

    // The package's files: their allocated size, and which of `programs` it installed.
    struct Files {
        int64_t allocatedBytes = 0;
        bool readable = false;
        std::set<std::string> paths;
    };
    // Rereads the package's list file; readable stays false when there is no list or it cannot be
    // read, which tells the caller to fall back on Installed-Size.
    Files files(const std::string& package) const {
        Files files;
        auto list = listFiles_.find(package);
        if (list == listFiles_.end()) return files;
        auto text = readWholeFile(list->second, maximumListBytes);
        if (!text) return files;
        files.readable = true;
        forEachLine(*text, [&](std::string_view line) {
            // Blank lines and lines that are not absolute paths are skipped.
            if (line.empty() || line.front() != '/') return;
            std::string path(line);
            auto status = FileSystem::status(path);
            // Folders such as /usr/share are shared by every package; only the package's own entries count.
            if (status && !status->isDirectory()) files.allocatedBytes += status->allocatedBytes;
            // Folders are still recorded in paths; the caller only looks up exact program paths
            // there.
            files.paths.insert(std::move(path));
        });
        return files;
    }

    bool isInstalled(const std::string& package) const { return packages_.count(package) > 0; }

private:
    template <typename F>
    static void forEachLine(std::string_view text, F&& visit) {
        // Each line is trimmed before it is visited; a trailing newline adds no empty visit,
        // because the loop stops once start reaches the end.
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            visit(trimmed(text.substr(start, end - start)));
            start = end + 1;
        }
    }

    std::string database_;
    // Installed packages only, keyed by package name.
    std::map<std::string, DesktopApplications::DebianPackage> packages_;
    // Exact path text from a list file, mapped to the name of the package that lists it.
    std::unordered_map<std::string, std::string> owners_;
    std::map<std::string, std::string> listFiles_;
};

// The active deployment of a flatpak: INSTALLATION/app/ID/current -> ARCH/BRANCH, whose "active"
// link names the deployed commit.
std::optional<std::string> flatpakDeployment(const std::string& installation, const std::string& id) {
    // For installation /var/lib/flatpak and id org.example.App, checks
    // /var/lib/flatpak/app/org.example.App/current/active; if that resolves to a folder, its
    // resolved path is the deployment.
    const std::string current = join(join(join(installation, "app"), id), "current");
    auto status = FileSystem::statusFollowingLinks(join(current, "active"));
    if (!status || !status->isDirectory()) return std::nullopt;
    return FileSystem::resolvingSymlinks(join(current, "active"));
}

std::optional<std::string> flatpakVersion(const std::string& deployment, const std::string& id) {
    // Tries metainfo before appdata and .metainfo.xml before .appdata.xml; the first file that
    // yields a version wins, and files without one are passed over.
    for (const char* relative : {"files/share/metainfo/", "files/share/appdata/"}) {
        for (const char* suffix : {".metainfo.xml", ".appdata.xml"}) {
            auto text = readWholeFile(join(deployment, std::string(relative) + id + suffix), maximumMetadataBytes);
            if (!text) continue;
            if (auto version = DesktopApplications::appStreamVersion(*text)) return version;
        }
    }
    return std::nullopt;
}

// Only absolute program names are taken as paths; for a bare name the caller searches the usual
// bin folders instead.
std::optional<std::string> programPath(const std::string& program) {
    if (program.starts_with("/")) return program;
    return std::nullopt;
}

}  // namespace

const char* DesktopApplications::toString(Origin origin) {
    switch (origin) {
    case Origin::debianPackage: return "debianPackage";
    case Origin::flatpak: return "flatpak";
    case Origin::snap: return "snap";
    case Origin::appImage: return "appImage";
    case Origin::desktopEntry: return "desktopEntry";
    }
    // Reached only for a value outside the listed cases, which gives an empty string.
    return "";
}

// Builds the search roots for the current user: the user's own data folder comes first, so a
// user's copy of an entry overrides the system's, then the user's flatpak exports and each XDG
// data folder.
DesktopApplications::Roots DesktopApplications::Roots::system() {
    Roots roots;
    const std::string dataHome = Paths::xdgDataHome();
    const std::string userFlatpak = join(dataHome, "flatpak");
    // Keeps only the first position of each folder; order matters because applications() keeps the
    // first entry found for each id.
    auto add = [&](const std::string& folder) {
        if (std::find(roots.applicationFolders.begin(), roots.applicationFolders.end(), folder) ==
            roots.applicationFolders.end())
            roots.applicationFolders.push_back(folder);
    };
    add(join(dataHome, "applications"));
    add(join(userFlatpak, "exports/share/applications"));
    for (const auto& dir : Paths::xdgDataDirs()) add(join(dir, "applications"));
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    if (dataDirs == nullptr || dataDirs[0] == '\0') {
        // A desktop session sets XDG_DATA_DIRS and, through the profile scripts flatpak and snapd
        // install, includes these; without a session they are added here so a terminal sees the same.
        add("/var/lib/flatpak/exports/share/applications");
        add("/var/lib/snapd/desktop/applications");
    }
    roots.dpkgDatabase = "/var/lib/dpkg";
    // The user installation is listed before the system one, so when an entry was not exported by
    // either, a flatpak deployed in both is attributed to the user's.
    roots.flatpakInstallations = {{userFlatpak, true}, {"/var/lib/flatpak", false}};
    roots.snapRoot = "/snap";
    roots.snapdState = "/var/lib/snapd";
    roots.currentUserID = static_cast<uint32_t>(::getuid());
    return roots;
}

DesktopApplications::DesktopApplications(Roots roots) : roots_(std::move(roots)) {}

// Only the last word of the Status field counts: "install ok installed" is installed, while
// "deinstall ok config-files" is not.
bool DesktopApplications::DebianPackage::installed() const {
    const auto space = status.rfind(' ');
    return (space == std::string::npos ? status : status.substr(space + 1)) == "installed";
}

// Splits the text into records separated by blank lines and keeps the Package, Architecture,
// Version, Status and Installed-Size fields; records without a Package field are dropped, and
// other fields and continuation lines are ignored.
std::vector<DesktopApplications::DebianPackage> DesktopApplications::parseDpkgStatus(std::string_view text) {
    std::vector<DebianPackage> packages;
    DebianPackage current;
    std::string lastField;
    // Resets every field after each record, so a value never leaks into the next package.
    auto finish = [&] {
        if (!current.name.empty()) packages.push_back(std::move(current));
        current = DebianPackage{};
        lastField.clear();
    };
    size_t start = 0;
    // Loops up to start == size so the last line is seen even without a trailing newline; the
    // break statements end the loop on that line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trimmed(line).empty()) {
            finish();
            if (end == text.size()) break;
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') continue;  // continuation of a long field
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view field = line.substr(0, colon);
        const std::string value(trimmed(line.substr(colon + 1)));
        if (field == "Package") current.name = value;
        else if (field == "Architecture") current.architecture = value;
        else if (field == "Version") current.version = value;
        else if (field == "Status") current.status = value;
        else if (field == "Installed-Size") {
            char* endOfNumber = nullptr;
            errno = 0;
            // Installed-Size must be a whole non-negative decimal number; the upper bound keeps
            // the later multiplication by 1024 from overflowing, and any other value leaves the
            // size unset.
            const long long kib = std::strtoll(value.c_str(), &endOfNumber, 10);
            if (errno == 0 && endOfNumber != value.c_str() && *endOfNumber == '\0' && kib >= 0 &&
                kib < (INT64_MAX / 1024))
                current.installedSizeKiB = kib;
        }
        if (end == text.size()) break;
    }
    finish();
    return packages;
}

// Maps "libfoo:amd64.list" to "libfoo" and "bash.list" to "bash"; ".list" alone, or a name that
// starts with ":", gives nothing.
std::optional<std::string> DesktopApplications::packageOfListFile(std::string_view fileName) {
    if (!fileName.ends_with(".list") || fileName.size() <= 5) return std::nullopt;
    std::string_view name = fileName.substr(0, fileName.size() - 5);
    if (const auto colon = name.find(':'); colon != std::string_view::npos) name = name.substr(0, colon);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> DesktopApplications::appStreamVersion(std::string_view xml) {
    AppStreamReader reader;
    if (!XmlEventReader::parse(xml, reader)) return reader.version;  // what was read before the fault still holds
    return reader.version;
}

// Takes the first line that starts with "version:" at its very beginning and strips one pair of
// matching quotes, so "version: '1.2'" gives "1.2"; indented lines never match, and an empty value
// gives nothing.
std::optional<std::string> DesktopApplications::snapVersion(std::string_view yaml) {
    size_t start = 0;
    while (start < yaml.size()) {
        size_t end = yaml.find('\n', start);
        if (end == std::string_view::npos) end = yaml.size();
        const std::string_view line = yaml.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with("version:")) continue;
        std::string_view value = trimmed(line.substr(8));
        if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::vector<DesktopApplications::Application> DesktopApplications::applications(
    std::vector<std::pair<std::string, Error>>* unreadable) const {
    // The first folder that has an id wins; later entries of the same id are overridden.
    std::map<std::string, FoundEntry> byID;
    // Every path of an id, most important first: a user's copy of a packaged entry (to rename it or
    // change its command) still belongs to the package.
    std::map<std::string, std::vector<std::string>> pathsOfID;
    // emplace leaves the first entry of an id in place, while every path is appended to pathsOfID
    // in folder order.
    for (const auto& folder : roots_.applicationFolders) {
        std::vector<FoundEntry> found;
        collectEntries(folder, "", found, unreadable, 0);
        for (auto& entry : found) {
            pathsOfID[entry.id].push_back(entry.path);
            byID.emplace(entry.id, std::move(entry));
        }
    }

    // Built only when an entry reaches the dpkg step, then kept for the rest of the listing.
    std::optional<DpkgIndex> dpkg;
    std::vector<Application> apps;
    std::set<std::string> locations;  // one application per flatpak, snap or AppImage
    for (const auto& [id, found] : byID) {
        auto text = readWholeFile(found.path, maximumEntryBytes);
        // Unreadable or oversized entry files are skipped without being reported, unlike
        // unreadable folders.
        if (!text) continue;
        auto entry = DesktopEntry::parse(*text);
        // Hidden means the entry was deleted; NoDisplay keeps it out of the menu.
        if (!entry || entry->type != "Application" || entry->hidden || entry->noDisplay) continue;
        Application app;
        app.identifier = withoutDesktopSuffix(id);
        app.entryPath = found.path;
        app.entry = std::move(*entry);
        const auto program = app.entry.exec ? DesktopEntry::program(*app.entry.exec) : std::nullopt;
        const auto entryStatus = FileSystem::status(found.path);
        // Used only by the final case, a launcher on its own.
        const bool entryIsUsers = entryStatus && entryStatus->ownerID == roots_.currentUserID;

        // A flatpak: the entry says so, or it was exported by an installation.
        std::optional<std::string> flatpakID = app.entry.value("X-Flatpak");
        const FlatpakInstallation* exportedBy = nullptr;
        for (const auto& installation : roots_.flatpakInstallations)
            if (startsWithFolder(found.path, join(installation.path, "exports"))) exportedBy = &installation;
        // An exported entry without X-Flatpak is taken to be named after its app id.
        if (!flatpakID && exportedBy) flatpakID = app.identifier;
        // Ids holding "/" are refused, so the id cannot reach outside the installation's app
        // folder when joined.
        if (flatpakID && !flatpakID->empty() && flatpakID->find('/') == std::string::npos) {
            const FlatpakInstallation* owner = nullptr;
            std::optional<std::string> deployment;
            if (exportedBy) {
                owner = exportedBy;
                deployment = flatpakDeployment(exportedBy->path, *flatpakID);
            }
            // When no installation exported the entry, each installation is tried in Roots order,
            // and the first one with an active deployment owns the app.
            for (const auto& installation : roots_.flatpakInstallations) {
                if (deployment) break;
                if ((deployment = flatpakDeployment(installation.path, *flatpakID))) owner = &installation;
            }
            if (deployment && owner) {
                app.origin = Origin::flatpak;
                app.identifier = *flatpakID;
                app.package = *flatpakID;
                app.location = join(join(owner->path, "app"), *flatpakID);
                app.version = flatpakVersion(*deployment, *flatpakID);
                app.sizeBytes = allocatedSize(*deployment);
                app.userInstallation = owner->user;
                app.requiresAdministrator = !owner->user;
                // A later entry of an already listed flatpak is dropped, so one flatpak with
                // several launchers appears once.
                if (locations.insert(app.location).second) apps.push_back(std::move(app));
                continue;
            }
        }

        // A snap.
        std::optional<std::string> snapName = app.entry.value("X-SnapInstanceName");
        if (!snapName && !roots_.snapdState.empty() &&
            startsWithFolder(found.path, join(roots_.snapdState, "desktop/applications"))) {
            const std::string file = lastComponent(found.path);
            // Cuts at the first "_" or before ".desktop", whichever comes first: "foo_bar.desktop"
            // and "foo.desktop" both give "foo".
            snapName = file.substr(0, std::min(file.find('_'), file.size() - 8));
        }
        if (snapName && !snapName->empty() && snapName->find('/') == std::string::npos && !roots_.snapRoot.empty()) {
            const std::string folder = join(roots_.snapRoot, *snapName);
            // The current link must be readable and must also lead to something that exists;
            // otherwise the entry falls through to the later cases.
            auto revision = FileSystem::readLink(join(folder, "current"));
            if (revision && FileSystem::exists(join(folder, "current"))) {
                app.origin = Origin::snap;
                app.package = *snapName;
                app.location = folder;
                if (auto yaml = readWholeFile(join(folder, "current/meta/snap.yaml"), maximumMetadataBytes))
                    app.version = snapVersion(*yaml);
                // The size is that of the snap image, for example
                // /var/lib/snapd/snaps/foo_123.snap when current points to 123.
                const std::string image = join(join(roots_.snapdState, "snaps"), *snapName + "_" + lastComponent(*revision) + ".snap");
                app.sizeBytes = allocatedSize(image);
                app.requiresAdministrator = true;
                if (locations.insert(app.location).second) apps.push_back(std::move(app));
                continue;
            }
        }

        // An AppImage: the program itself is the application.
        if (program && program->starts_with("/") && endsWithIgnoringCase(*program, ".AppImage")) {
            // The program must be an existing regular file; otherwise the entry falls through to
            // the dpkg test.
            auto image = FileSystem::status(*program);
            if (image && image->isRegularFile()) {
                app.origin = Origin::appImage;
                app.package = *program;
                app.location = *program;
                app.version = app.entry.value("X-AppImage-Version");
                app.sizeBytes = image->allocatedBytes;
                // Ownership of the image decides whether the user can remove it without
                // administrator rights.
                app.userInstallation = image->ownerID == roots_.currentUserID;
                app.requiresAdministrator = !app.userInstallation;
                if (locations.insert(app.location).second) apps.push_back(std::move(app));
                continue;
            }
        }

        // A Debian package that holds the entry.
        if (!dpkg && !roots_.dpkgDatabase.empty()) dpkg.emplace(roots_.dpkgDatabase);
        const DesktopApplications::DebianPackage* package = nullptr;
        // The paths of the id are tried in folder order, and the first one that some package lists
        // decides the package.
        if (dpkg)
            for (const auto& path : pathsOfID[id])
                if (!package) package = dpkg->owner(path);
        if (package) {
            app.origin = Origin::debianPackage;
            app.package = package->name;
            app.location = found.path;
            app.version = package->version;
            const auto files = dpkg->files(package->name);
            // Falls back to Installed-Size, which is in KiB, when the list file cannot be read:
            // 2048 KiB gives 2097152 bytes.
            app.sizeBytes = files.readable ? files.allocatedBytes
                                           : package->installedSizeKiB.value_or(0) * 1024;
            app.requiresAdministrator = true;
            if (program && !isSharedLauncher(lastComponent(*program))) {
                const std::string name = lastComponent(*program);
                bool owned = false;
                // An absolute program must appear exactly in the package's list; a bare name is
                // looked up in each usual bin folder, so "gimp" matches "/usr/bin/gimp".
                if (auto absolute = programPath(*program)) owned = files.paths.count(*absolute) > 0;
                else
                    for (const char* bin : {"/usr/bin/", "/bin/", "/usr/games/", "/usr/sbin/", "/sbin/"})
                        owned = owned || files.paths.count(bin + name) > 0;
                if (owned) app.programNames.push_back(name);
            }
            // Debian entries bypass the locations set, so each launcher of one package is listed.
            apps.push_back(std::move(app));
            continue;
        }

        // A launcher on its own.
        app.origin = Origin::desktopEntry;
        app.package = found.path;
        app.location = found.path;
        // Size and rights come from the entry file itself: only entries the user owns count as the
        // user's to remove.
        app.sizeBytes = entryStatus ? entryStatus->allocatedBytes : 0;
        app.userInstallation = entryIsUsers;
        app.requiresAdministrator = !entryIsUsers;
        apps.push_back(std::move(app));
    }
    return apps;
}

// Collects ids from entry file names without parsing any file, so hidden and non-application
// entries are included too, plus every visible folder name under each flatpak installation's app
// folder.
std::set<std::string> DesktopApplications::installedIdentifiers() const {
    std::set<std::string> ids;
    for (const auto& folder : roots_.applicationFolders) {
        std::vector<FoundEntry> found;
        collectEntries(folder, "", found, nullptr, 0);
        for (const auto& entry : found) ids.insert(withoutDesktopSuffix(entry.id));
    }
    for (const auto& installation : roots_.flatpakInstallations)
        for (auto& name : FileSystem::visibleNames(join(installation.path, "app"))) ids.insert(std::move(name));
    return ids;
}

// Checks again, from disk, whether an application of the given origin is still present; package
// holds what applications() stored there, which is the package name, flatpak id, snap name or, for
// AppImages and launchers, the file path.
bool DesktopApplications::isInstalled(Origin origin, const std::string& package, bool userInstallation) const {
    switch (origin) {
    case Origin::debianPackage: {
        if (roots_.dpkgDatabase.empty()) return false;
        auto status = readWholeFile(join(roots_.dpkgDatabase, "status"), maximumStatusBytes);
        if (!status) return true;  // cannot tell: assume it is still there
        for (const auto& record : parseDpkgStatus(*status))
            if (record.name == package && record.installed()) return true;
        return false;
    }
    case Origin::flatpak:
        // Only installations of the matching kind, user or system, are searched.
        for (const auto& installation : roots_.flatpakInstallations)
            if (installation.user == userInstallation && flatpakDeployment(installation.path, package)) return true;
        return false;
    case Origin::snap: return !roots_.snapRoot.empty() && FileSystem::exists(join(join(roots_.snapRoot, package), "current"));
    case Origin::appImage:
    case Origin::desktopEntry: return FileSystem::exists(package);
    }
    return false;
}

}  // namespace vantrel
