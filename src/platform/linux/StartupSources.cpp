#include "platform/StartupSources.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "platform/AtomicFile.hpp"
#include "platform/DesktopEntryFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"

namespace vantrel {

namespace {

constexpr size_t maximumUnitBytes = 1u << 20;

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> splitColons(const char* value) {
    std::vector<std::string> out;
    if (value == nullptr) return out;
    std::string item;
    for (const char* p = value;; ++p) {
        if (*p == ':' || *p == '\0') {
            if (!item.empty()) out.push_back(item);
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
    return out;
}

bool isPermissionRefusal(const Error& error) {
    const int number = error.posixNumber();
    return number == EACCES || number == EPERM;
}

// Lists a folder that may legitimately be absent. Absent: nothing listed, nothing recorded.
std::optional<std::vector<FileSystem::DirectoryEntry>> listFolder(const std::string& folder,
                                                                  StartupSources::Listing& listing) {
    auto entries = FileSystem::listDirectory(folder);
    if (!entries) {
        const int number = entries.error().posixNumber();
        if (number != ENOENT && number != ENOTDIR) listing.failures.emplace_back(folder, entries.error());
        return std::nullopt;
    }
    listing.checked.push_back(folder);
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return std::move(*entries);
}

// The few keys of a unit file that matter here. Unit files allow "\" line continuations, "#" and ";"
// comments and repeated keys; the first ExecStart= of [Service] is the program.
struct UnitFacts {
    std::optional<std::string> description;
    std::optional<std::string> program;
};

UnitFacts readUnit(const std::string& text) {
    UnitFacts facts;
    std::string section;
    std::string pending;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!pending.empty()) {
            line = pending + " " + line;
            pending.clear();
        }
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        if (line[0] == '#' || line[0] == ';') continue;
        if (line.back() == '\\') {
            line.pop_back();
            pending = line;
            continue;
        }
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string value = line.substr(equals + 1);
        const auto v = value.find_first_not_of(" \t");
        value = v == std::string::npos ? std::string() : value.substr(v);
        if (section == "Unit" && key == "Description" && !facts.description && !value.empty()) facts.description = value;
        if (section == "Service" && key == "ExecStart" && !facts.program && !value.empty()) {
            // Prefixes change how the command runs, not which program it is.
            size_t skip = 0;
            while (skip < value.size() && std::string_view("@-:+!").find(value[skip]) != std::string_view::npos) ++skip;
            std::string word;
            if (skip < value.size() && (value[skip] == '"' || value[skip] == '\'')) {
                const char quote = value[skip];
                const auto close = value.find(quote, skip + 1);
                if (close != std::string::npos) word = value.substr(skip + 1, close - skip - 1);
            } else {
                const auto stop = value.find_first_of(" \t", skip);
                word = value.substr(skip, stop == std::string::npos ? std::string::npos : stop - skip);
            }
            if (!word.empty()) facts.program = word;
        }
    }
    return facts;
}

// "sync@work.service" is defined by "sync@.service" when there is no file of its own.
std::vector<std::string> unitFileNames(const std::string& name) {
    std::vector<std::string> names{name};
    const auto at = name.find('@');
    const auto dot = name.rfind('.');
    if (at != std::string::npos && dot != std::string::npos && dot > at + 1)
        names.push_back(name.substr(0, at + 1) + name.substr(dot));
    return names;
}

bool isDevNull(const std::string& path) {
    auto target = FileSystem::readLink(path);
    return target && *target == "/dev/null";
}

// A unit is masked when a folder that takes precedence holds a link of its name to /dev/null.
bool isMasked(const std::string& name, const std::vector<std::string>& folders) {
    for (const auto& folder : folders)
        if (isDevNull(join(folder, name))) return true;
    return false;
}

std::optional<std::string> findUnitFile(const std::string& link, const std::string& name,
                                        const std::vector<std::string>& folders) {
    // The link names its unit file; follow it when it leads to one.
    if (auto target = FileSystem::readLink(link)) {
        std::string path = target->starts_with("/") ? *target : join(parentOf(link), *target);
        if (auto info = FileSystem::statusFollowingLinks(path); info && info->isRegularFile()) return path;
    } else if (auto info = FileSystem::status(link); info && info->isRegularFile()) {
        return link;  // a copy instead of a link still enables the unit
    }
    for (const auto& candidate : unitFileNames(name))
        for (const auto& folder : folders) {
            const std::string path = join(folder, candidate);
            if (auto info = FileSystem::statusFollowingLinks(path); info && info->isRegularFile()) return path;
        }
    return std::nullopt;
}

void addUnits(StartupSources::Kind kind, const std::string& unitFolder, bool userOwned,
              const std::vector<std::string>& lookupFolders, const std::vector<std::string>& maskFolders,
              StartupSources::Listing& listing) {
    auto folders = listFolder(unitFolder, listing);
    if (!folders) return;
    for (const auto& wants : *folders) {
        if (!endsWith(wants.name, ".target.wants")) continue;
        const std::string wantsFolder = join(unitFolder, wants.name);
        auto links = listFolder(wantsFolder, listing);
        if (!links) continue;
        for (const auto& link : *links) {
            if (link.name.starts_with(".")) continue;
            if (isMasked(link.name, maskFolders)) continue;
            StartupSources::Source source;
            source.kind = kind;
            source.path = join(wantsFolder, link.name);
            source.name = link.name;
            source.userOwned = userOwned;
            source.wantedBy = wants.name.substr(0, wants.name.size() - std::string_view(".wants").size());
            source.unitFile = findUnitFile(source.path, link.name, lookupFolders);
            if (source.unitFile) {
                auto text = readWholeFile(*source.unitFile, maximumUnitBytes);
                if (text) {
                    const auto facts = readUnit(*text);
                    source.displayName = facts.description;
                    source.program = facts.program;
                } else {
                    source.permissionRefused = isPermissionRefusal(text.error());
                    source.problem = text.error();
                }
            }
            listing.sources.push_back(std::move(source));
        }
    }
}

bool shownIn(const DesktopEntryFile& entry, const std::vector<std::string>& desktops) {
    // Without knowing the session's desktop, every entry is listed: leaving some out would hide
    // what does start in the user's usual session.
    if (desktops.empty()) return true;
    const auto only = entry.list("OnlyShowIn");
    const auto notIn = entry.list("NotShowIn");
    const auto named = [&](const std::vector<std::string>& list) {
        return std::any_of(desktops.begin(), desktops.end(),
                           [&](const std::string& d) { return std::find(list.begin(), list.end(), d) != list.end(); });
    };
    if (!only.empty() && !named(only)) return false;
    if (named(notIn)) return false;
    return true;
}

}  // namespace

StartupSources::Roots StartupSources::Roots::forHome(const std::string& home) {
    Roots roots;
    roots.configHome = home == Paths::home() ? Paths::xdgConfigHome() : join(home, ".config");
    roots.configDirs = Paths::xdgConfigDirs();
    roots.userUnitFolders = {"/etc/systemd/user", "/usr/lib/systemd/user"};
    roots.systemUnitFolders = {"/etc/systemd/system", "/usr/lib/systemd/system"};
    roots.currentDesktops = splitColons(std::getenv("XDG_CURRENT_DESKTOP"));
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        roots.runtimeFolder = runtime;
    else
        roots.runtimeFolder = "/run/user/" + std::to_string(::getuid());
    return roots;
}

std::string StartupSources::userAutostartFolder(const Roots& roots) { return join(roots.configHome, "autostart"); }

std::string StartupSources::hidingEntryText(const std::optional<std::string>& displayName) {
    std::string name = displayName.value_or("Hidden startup item");
    // The name is copied from another entry: it must stay one line of plain text.
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + name + "\n"
           "Hidden=true\n";
}

Expected<std::string> StartupSources::writeHidingEntry(const Roots& roots, const std::string& entryID,
                                                       const std::optional<std::string>& displayName) {
    if (entryID.empty() || entryID.find('/') != std::string::npos || entryID.starts_with("."))
        return Error::message("Not an autostart entry name: " + entryID);
    const std::string folder = userAutostartFolder(roots);
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Error::fromWriting(errno, part);
        if (slash == std::string::npos) break;
    }
    const std::string path = join(folder, entryID);
    if (FileSystem::exists(path)) return Error::fromWriting(EEXIST, path);
    if (auto written = writeFileAtomically(path, hidingEntryText(displayName), 0644); !written) return written.error();
    return path;
}

bool StartupSources::userManagerRuns(const Roots& roots) {
    if (roots.runtimeFolder.empty()) return false;
    auto info = FileSystem::status(join(roots.runtimeFolder, "systemd/private"));
    return info && info->kind == FileSystem::EntryKind::socket;
}

StartupSources::Listing StartupSources::list(const Roots& roots) {
    Listing listing;

    // Autostart entries: the first file of an id along the folders decides.
    std::vector<std::pair<std::string, bool>> autostartFolders{{userAutostartFolder(roots), true}};
    for (const auto& dir : roots.configDirs) autostartFolders.emplace_back(join(dir, "autostart"), false);
    std::set<std::string> seen;
    for (const auto& [folder, userOwned] : autostartFolders) {
        auto entries = listFolder(folder, listing);
        if (!entries) continue;
        for (const auto& file : *entries) {
            if (file.name.starts_with(".") || !endsWith(file.name, ".desktop")) continue;
            if (!seen.insert(file.name).second) continue;
            Source source;
            source.kind = Kind::autostartEntry;
            source.path = join(folder, file.name);
            source.name = file.name;
            source.userOwned = userOwned;
            auto entry = DesktopEntryFile::read(source.path);
            if (!entry) {
                source.permissionRefused = isPermissionRefusal(entry.error());
                source.problem = entry.error();
                listing.sources.push_back(std::move(source));
                continue;
            }
            if (entry->boolean("Hidden").value_or(false)) continue;
            if (entry->boolean("X-GNOME-Autostart-enabled") == false) continue;
            if (!shownIn(*entry, roots.currentDesktops)) continue;
            source.displayName = entry->string("Name");
            source.program = entry->program();
            listing.sources.push_back(std::move(source));
        }
    }

    // User units: the user's own links, then those that enable a unit for every user.
    const std::string userUnits = join(roots.configHome, "systemd/user");
    std::vector<std::string> userLookup{userUnits};
    userLookup.insert(userLookup.end(), roots.userUnitFolders.begin(), roots.userUnitFolders.end());
    std::vector<std::string> userMasks{userUnits};
    if (!roots.userUnitFolders.empty()) userMasks.push_back(roots.userUnitFolders.front());
    addUnits(Kind::userUnit, userUnits, true, userLookup, userMasks, listing);
    for (const auto& folder : roots.userUnitFolders) addUnits(Kind::userUnit, folder, false, userLookup, userMasks, listing);

    if (!roots.systemUnitFolders.empty()) {
        const std::vector<std::string> systemMasks{roots.systemUnitFolders.front()};
        addUnits(Kind::systemUnit, roots.systemUnitFolders.front(), false, roots.systemUnitFolders, systemMasks, listing);
    }
    return listing;
}

}  // namespace vantrel
