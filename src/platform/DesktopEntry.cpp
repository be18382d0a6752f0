/*
 * Reads desktop entry documents line by line, keeping the keys of the first "[Desktop Entry]"
 * group with their escapes resolved by unescape, then fills the fixed fields from those keys.
 * execArguments splits an Exec value into arguments, and program builds on it to find the program
 * started, looking past a leading env. None of these functions keeps state between calls.
 */
#include "platform/DesktopEntry.hpp"

#include <algorithm>

namespace vantrel {
namespace {

std::string_view trimmed(std::string_view text) {
    // Strips spaces, tabs and carriage returns, so lines of a file with CRLF endings read like any
    // others; a blank text gives an empty view.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool isKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::optional<std::string> DesktopEntry::value(const std::string& key) const {
    const auto found = keys.find(key);
    if (found == keys.end()) return std::nullopt;
    return found->second;
}

std::string DesktopEntry::unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash as the last character has nothing to escape and is kept as it is, while
        // "a\sb" becomes "a b".
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': out.push_back(' '); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '\\': out.push_back('\\'); break;
        default:
            // Lists escape their separator as "\;"; the value keeps both characters so a list
            // reader can still tell it from a separator.
            out.push_back('\\');
            out.push_back(next);
        }
    }
    return out;
}

// The value is trimmed, so " true " counts as true, while "True" or "1" do not.
bool DesktopEntry::boolean(std::string_view value) { return trimmed(value) == "true"; }

Expected<DesktopEntry> DesktopEntry::parse(std::string_view text) {
    if (text.size() > maximumBytes) return Error::message("The desktop entry is too large.");
    DesktopEntry entry;
    bool inGroup = false;
    bool sawGroup = false;
    size_t start = 0;
    // The <= lets the last line be read when the text does not end in a newline: for "a\nb" the
    // lines are "a" (end 1) and "b" (end 3), then start is 4 and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // A header without its closing bracket is skipped and leaves the current group as it
            // was.
            if (line.back() != ']') continue;
            // Any other group ends the keys being read.
            inGroup = line == "[Desktop Entry]";
            // A second "[Desktop Entry]" group adds nothing: its keys would only repeat the first's.
            if (inGroup && sawGroup) inGroup = false;
            if (inGroup) sawGroup = true;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        // Only letters, digits and "-" are allowed, so a key such as "Name[de]" is skipped.
        if (key.empty() || !std::all_of(key.begin(), key.end(), isKeyCharacter)) continue;  // localized or malformed
        // emplace leaves an existing key alone, so the first occurrence wins.
        entry.keys.emplace(std::string(key), unescape(trimmed(line.substr(equals + 1))));
    }
    if (!sawGroup) return Error::message("The desktop entry has no [Desktop Entry] group.");
    auto type = entry.value("Type");
    auto name = entry.value("Name");
    // An empty Type is refused, but an empty Name is accepted; only a missing Name fails.
    if (!type || type->empty()) return Error::message("The desktop entry has no type.");
    if (!name) return Error::message("The desktop entry has no name.");
    entry.type = *type;
    entry.name = *name;
    entry.exec = entry.value("Exec");
    entry.icon = entry.value("Icon");
    entry.tryExec = entry.value("TryExec");
    // Absent keys leave noDisplay and hidden false.
    if (auto noDisplay = entry.value("NoDisplay")) entry.noDisplay = boolean(*noDisplay);
    if (auto hidden = entry.value("Hidden")) entry.hidden = boolean(*hidden);
    return entry;
}

std::optional<std::vector<std::string>> DesktopEntry::execArguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    bool onlyFieldCode = false;  // the argument so far is a single field code such as %U
    // Example: env FOO=1 "my app" --file=%f %U gives ["env", "FOO=1", "my app", "--file="]. The
    // quotes group the blank, the code inside --file=%f is dropped but its argument stays, and the
    // lone %U vanishes.
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() &&
                       (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\')) {
                // Inside quotes only these four characters can be escaped; any other backslash is
                // kept as it is.
                current.push_back(exec[++i]);
            } else {
                current.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            // Runs of blanks produce no empty arguments, since inArgument is already false after
            // the first blank.
            if (inArgument && !onlyFieldCode) arguments.push_back(current);
            current.clear();
            inArgument = false;
            onlyFieldCode = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
            // Setting inArgument here lets "" give an empty argument.
            inArgument = true;
            onlyFieldCode = false;
            continue;
        }
        // A "%" at the very end has no code after it, so it falls through and is kept as a literal
        // character.
        if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == '%') {
                current.push_back('%');
                onlyFieldCode = false;
            } else {
                // A field code stands for files, addresses or the icon the launcher passes; the
                // program itself never depends on it. An argument that is only a code vanishes.
                if (!inArgument) onlyFieldCode = true;
            }
            inArgument = true;
            continue;
        }
        current.push_back(c);
        inArgument = true;
        onlyFieldCode = false;
    }
    // An unclosed quote gives no arguments at all.
    if (quoted) return std::nullopt;
    if (inArgument && !onlyFieldCode) arguments.push_back(current);
    return arguments;
}

std::optional<std::string> DesktopEntry::program(std::string_view exec) {
    const auto arguments = execArguments(exec);
    if (!arguments || arguments->empty()) return std::nullopt;
    size_t index = 0;
    const auto base = [](const std::string& path) {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    // Compared by base name, so "/usr/bin/env" is recognized too.
    if (base((*arguments)[0]) == "env") {
        index = 1;
        // env's own options and VAR=value settings come before the program.
        while (index < arguments->size()) {
            const std::string& argument = (*arguments)[index];
            // -u and -C take a value as the next argument, so both are skipped: for "env -u X
            // LANG=C app" the index goes 1, 3, 4 and stops at "app".
            if (argument == "-u" || argument == "--unset" || argument == "-C" || argument == "--chdir") index += 2;
            else if (argument.find('=') != std::string::npos || argument.starts_with("-")) ++index;
            else break;
        }
    }
    // Nothing after env's settings, or an empty program from "", gives no program.
    if (index >= arguments->size() || (*arguments)[index].empty()) return std::nullopt;
    return (*arguments)[index];
}

std::string DesktopEntry::fileID(std::string_view relativePath) {
    std::string id(relativePath);
    // Only slashes change; the ".desktop" suffix stays.
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

}  // namespace vantrel
