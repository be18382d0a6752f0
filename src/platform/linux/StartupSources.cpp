#include "platform/StartupSources.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/AtomicFile.hpp"
#include "platform/DesktopEntryFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/UnicodeText.hpp"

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

// The keys of a unit that matter here, gathered over its file and its drop-ins.
struct UnitFacts {
    std::optional<std::string> description;
    std::vector<std::string> commands;  // the ExecStart= values in force, in order
};

// Reads one file of a unit into `facts`. Unit files allow "\" line continuations (the backslash
// becomes a space; comment lines inside a continued line are skipped), "#" and ";" comments and
// repeated keys. The last Description= holds; each ExecStart= adds a command line and an empty one
// clears those before it.
void readUnit(const std::string& text, UnitFacts& facts) {
    std::string section;
    const auto take = [&](std::string line) {
        if (line[0] == '[') {
            const auto close = line.find(']');
            section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            return;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) return;
        std::string key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string value = line.substr(equals + 1);
        const auto v = value.find_first_not_of(" \t");
        value = v == std::string::npos ? std::string() : value.substr(v);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (section == "Unit" && key == "Description") {
            if (value.empty()) facts.description.reset();
            else facts.description = value;
        }
        if (section == "Service" && key == "ExecStart") {
            if (value.empty()) facts.commands.clear();
            else facts.commands.push_back(value);
        }
    };
    std::string pending;
    bool continuing = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (continuing) {
            if (first != std::string::npos && (line[first] == '#' || line[first] == ';')) continue;
            line = pending + " " + line;
            pending.clear();
            continuing = false;
        }
        const auto begin = line.find_first_not_of(" \t");
        if (begin == std::string::npos) continue;
        line = line.substr(begin);
        if (line[0] == '#' || line[0] == ';') continue;
        if (line.back() == '\\') {
            line.pop_back();
            pending = line;
            continuing = true;
            continue;
        }
        take(line);
    }
    if (continuing && !pending.empty()) take(pending);
}

// What the specifiers of a unit's command stand for; an empty optional is a value not known here.
struct SpecifierValues {
    std::optional<std::string> unitName;  // "%n", from which "%N", "%p" and "%i" follow
    std::optional<std::string> home;      // "%h"
    std::optional<std::string> user;      // "%u"
};

std::optional<std::string> specifierValue(char code, const SpecifierValues& values) {
    switch (code) {
    case 'h': return values.home;
    case 'u': return values.user;
    default: break;
    }
    if (!values.unitName) return std::nullopt;
    const std::string& name = *values.unitName;
    const auto dot = name.rfind('.');
    const std::string withoutType = dot == std::string::npos ? name : name.substr(0, dot);
    const auto at = withoutType.find('@');
    switch (code) {
    case 'n': return name;
    case 'N': return withoutType;
    case 'p': return at == std::string::npos ? withoutType : withoutType.substr(0, at);
    case 'i': return at == std::string::npos ? std::string() : withoutType.substr(at + 1);
    default: return std::nullopt;  // the manager knows more; they are not guessed here
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes the C escape that starts at text[i] (the backslash) and moves i to its last character.
// False for an escape the manager does not accept, or one that stands for NUL.
bool undoEscape(const std::string& text, size_t& i, std::string& out) {
    if (i + 1 >= text.size()) return false;
    const char c = text[++i];
    switch (c) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case 's': out += ' '; return true;
    case '\\':
    case '"':
    case '\'': out += c; return true;
    default: break;
    }
    const auto number = [&](size_t digits, int base) -> std::optional<uint32_t> {
        if (i + digits >= text.size()) return std::nullopt;
        uint32_t value = 0;
        for (size_t k = 0; k < digits; ++k) {
            const int d = hexDigit(text[i + 1 + k]);
            if (d < 0 || d >= base) return std::nullopt;
            value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
        }
        i += digits;
        return value;
    };
    if (c == 'x') {
        const auto value = number(2, 16);
        if (!value || *value == 0) return false;
        out += static_cast<char>(*value);
        return true;
    }
    if (c >= '0' && c <= '7') {
        --i;  // the first digit is part of the number
        const auto value = number(3, 8);
        if (!value || *value == 0 || *value > 0xFF) return false;
        out += static_cast<char>(*value);
        return true;
    }
    if (c == 'u' || c == 'U') {
        const auto value = number(c == 'u' ? 4 : 8, 16);
        if (!value || *value == 0 || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return false;
        UnicodeText::appendUTF8(out, *value);
        return true;
    }
    return false;
}

// The program of an ExecStart= command line as the service manager runs it: the specifiers of the
// first word filled in, its quotes and escapes undone, its prefixes taken off. Absent when that
// cannot be told for sure.
std::optional<std::string> commandProgram(const std::string& line, const SpecifierValues& values) {
    // The first word as written: up to unquoted whitespace, an escape never ending it.
    std::string written;
    char quote = 0;
    for (size_t i = line.find_first_not_of(" \t"); i != std::string::npos && i < line.size(); ++i) {
        const char c = line[i];
        if (quote == 0 && (c == ' ' || c == '\t')) break;
        written += c;
        if (c == '\\' && i + 1 < line.size()) written += line[++i];
        else if (quote != 0 && c == quote) quote = 0;
        else if (quote == 0 && (c == '"' || c == '\'')) quote = c;
    }
    if (quote != 0 || written.empty() || written == ";") return std::nullopt;

    // Specifiers come first, as the manager fills them in before it splits the line. A value that
    // would itself be read as quoting, escapes or a word break is not followed.
    std::string filled;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] != '%') {
            filled += written[i];
            continue;
        }
        if (i + 1 >= written.size()) return std::nullopt;
        const char code = written[++i];
        if (code == '%') {
            filled += '%';
            continue;
        }
        const auto value = specifierValue(code, values);
        if (!value || value->find_first_of(" \t\"'\\") != std::string::npos) return std::nullopt;
        filled += *value;
    }

    std::string word;
    quote = 0;
    for (size_t i = 0; i < filled.size(); ++i) {
        const char c = filled[i];
        if (c == '\\') {
            if (!undoEscape(filled, i, word)) return std::nullopt;
        } else if (quote != 0) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            word += c;
        }
    }
    // Prefixes change how the command runs, not which program it is.
    size_t skip = 0;
    while (skip < word.size() && std::string_view("@-:+!").find(word[skip]) != std::string_view::npos) ++skip;
    word.erase(0, skip);
    if (word.empty() || word[0] == '|') return std::nullopt;
    // Control characters are refused by the manager; a variable is not the program's name.
    for (const unsigned char c : word)
        if (c < 0x20 || c == 0x7F || c == '$') return std::nullopt;
    return word;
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

// The names whose NAME.d folders hold drop-ins for a unit known by `names`, in groups of falling
// precedence: for each name, itself, its template and its prefixes up to each dash (most specific
// first); last the type.
std::vector<std::vector<std::string>> dropInNames(const std::vector<std::string>& names) {
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> seen;
    const auto add = [&](std::vector<std::string>& group, const std::string& name) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) return;
        seen.push_back(name);
        group.push_back(name);
    };
    std::vector<std::string> types;
    for (const auto& name : names) {
        std::vector<std::string> group;
        add(group, name);
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) {
            const std::string suffix = name.substr(dot);
            std::string prefix = name.substr(0, dot);
            if (const auto at = prefix.find('@'); at != std::string::npos) {
                add(group, prefix.substr(0, at + 1) + suffix);
                prefix = prefix.substr(0, at);
            }
            for (auto dash = prefix.rfind('-'); dash != std::string::npos;
                 dash = dash == 0 ? std::string::npos : prefix.rfind('-', dash - 1))
                add(group, prefix.substr(0, dash + 1) + suffix);
            types.push_back(suffix.substr(1));
        }
        if (!group.empty()) groups.push_back(std::move(group));
    }
    std::vector<std::string> typeGroup;
    for (const auto& type : types) add(typeGroup, type);
    if (!typeGroup.empty()) groups.push_back(std::move(typeGroup));
    return groups;
}

// Applies the drop-ins of a unit known by `names` to `facts`, as list() describes. False when a
// drop-in folder or file could not be read: the unit's settings are then not known.
bool applyDropIns(const std::vector<std::string>& names, const std::vector<std::string>& folders, UnitFacts& facts) {
    std::map<std::string, std::string> winners;  // file name → the file that takes precedence
    for (const auto& group : dropInNames(names))
        for (const auto& folder : folders)
            for (const auto& name : group) {
                const std::string dropInFolder = join(folder, name + ".d");
                auto entries = FileSystem::listDirectory(dropInFolder);
                if (!entries) {
                    const int number = entries.error().posixNumber();
                    if (number == ENOENT || number == ENOTDIR) continue;
                    return false;
                }
                for (const auto& entry : *entries)
                    if (!entry.name.starts_with(".") && endsWith(entry.name, ".conf"))
                        winners.emplace(entry.name, join(dropInFolder, entry.name));
            }
    for (const auto& [name, path] : winners) {
        if (isDevNull(path)) continue;
        auto info = FileSystem::statusFollowingLinks(path);
        if (!info) {
            const int number = info.error().posixNumber();
            if (number == ENOENT || number == ENOTDIR) continue;  // a dangling link adds nothing
            return false;
        }
        if (!info->isRegularFile()) continue;
        auto text = readWholeFile(path, maximumUnitBytes);
        if (!text) return false;
        readUnit(*text, facts);
    }
    return true;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The description and program of an enabled unit from its file, its drop-ins and its name.
void describeUnit(StartupSources::Source& source, const std::string& unitText, const std::vector<std::string>& lookupFolders,
                  const SpecifierValues& userValues) {
    UnitFacts facts;
    readUnit(unitText, facts);
    std::vector<std::string> names{source.name};
    const std::string fileName = lastComponent(*source.unitFile);
    if (fileName != source.name) names.push_back(fileName);
    std::vector<std::string> folders = lookupFolders;
    if (const std::string beside = parentOf(*source.unitFile);
        std::find(folders.begin(), folders.end(), beside) == folders.end())
        folders.push_back(beside);
    const bool settingsKnown = applyDropIns(names, folders, facts);
    source.displayName = facts.description;
    if (!settingsKnown || facts.commands.empty()) return;
    SpecifierValues values = userValues;
    // The name parts are certain only when the unit is the file's own name or an instance of it;
    // an alias may make the manager load the unit under another name.
    const auto fileNames = unitFileNames(source.name);
    if (std::find(fileNames.begin(), fileNames.end(), fileName) != fileNames.end()) values.unitName = source.name;
    source.program = commandProgram(facts.commands.front(), values);
}

void addUnits(StartupSources::Kind kind, const std::string& unitFolder, bool userOwned,
              const std::vector<std::string>& lookupFolders, const std::vector<std::string>& maskFolders,
              const SpecifierValues& values, StartupSources::Listing& listing) {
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
                    describeUnit(source, *text, lookupFolders, values);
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
    roots.homeFolder = home;
    if (home == Paths::home()) roots.userName = Paths::userName().value_or("");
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
            // The entry's quoting rules give a backslash meaning only inside quotes; one left in the
            // program stood outside them, where launchers disagree on what it means.
            if (source.program && source.program->find('\\') != std::string::npos) source.program.reset();
            listing.sources.push_back(std::move(source));
        }
    }

    // User units: the user's own links, then those that enable a unit for every user.
    const std::string userUnits = join(roots.configHome, "systemd/user");
    std::vector<std::string> userLookup{userUnits};
    userLookup.insert(userLookup.end(), roots.userUnitFolders.begin(), roots.userUnitFolders.end());
    std::vector<std::string> userMasks{userUnits};
    if (!roots.userUnitFolders.empty()) userMasks.push_back(roots.userUnitFolders.front());
    // The user manager fills in the user's home and name; the system manager's own (those of root)
    // are not taken for granted, as the manager's version decides whether User= changes them.
    SpecifierValues userValues;
    if (!roots.homeFolder.empty()) userValues.home = roots.homeFolder;
    if (!roots.userName.empty()) userValues.user = roots.userName;
    addUnits(Kind::userUnit, userUnits, true, userLookup, userMasks, userValues, listing);
    for (const auto& folder : roots.userUnitFolders)
        addUnits(Kind::userUnit, folder, false, userLookup, userMasks, userValues, listing);

    if (!roots.systemUnitFolders.empty()) {
        const std::vector<std::string> systemMasks{roots.systemUnitFolders.front()};
        addUnits(Kind::systemUnit, roots.systemUnitFolders.front(), false, roots.systemUnitFolders, systemMasks, {},
                 listing);
    }
    return listing;
}

}  // namespace vantrel
