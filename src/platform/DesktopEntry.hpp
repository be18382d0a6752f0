#pragma once
// Desktop entries: the small key-file documents (freedesktop.org Desktop Entry format) through which
// a Linux desktop learns which applications exist, what they are called and how to start them.
// Only the "[Desktop Entry]" group is read; localized keys ("Name[de]") are left out, so the names
// shown are the entries' own untranslated ones whatever the locale.
//
// Entries come from packages, from sandboxed installations and from whatever a user dropped into
// ~/.local/share/applications, so parsing is defensive: a line that is not a group, a comment or
// "key=value" is skipped, the first of two equal keys wins, and a document without the group or
// without a usable type gives an error instead of a half-read entry.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel {

struct DesktopEntry {
    std::string type;  // "Application", "Link", "Directory"
    std::string name;
    std::optional<std::string> exec;  // the value with its string escapes resolved
    std::optional<std::string> icon;
    std::optional<std::string> tryExec;
    bool noDisplay = false;
    bool hidden = false;
    // Every key of the group (localized ones excluded), escapes resolved, first occurrence kept.
    std::map<std::string, std::string> keys;

    std::optional<std::string> value(const std::string& key) const;
    bool operator==(const DesktopEntry&) const = default;

    // Reads a document. Fails when there is no "[Desktop Entry]" group, no Type or no Name, or when
    // the text is larger than `maximumBytes`.
    static Expected<DesktopEntry> parse(std::string_view text);
    static constexpr size_t maximumBytes = 1 << 20;

    // Resolves the string escapes \s \n \t \r \\ (an unknown escape keeps its character).
    static std::string unescape(std::string_view value);
    // A boolean value: only "true" is true.
    static bool boolean(std::string_view value);

    // The arguments of an Exec value (escapes already resolved): split at unquoted blanks, double
    // quotes grouping with \" \` \$ \\ inside them, field codes (%f %F %u %U %i %c %k and the
    // deprecated ones) dropped, "%%" turned into "%". Absent when a quote is left open.
    static std::optional<std::vector<std::string>> execArguments(std::string_view exec);
    // The program an Exec value starts: its first argument, after an "env" with VAR=value settings
    // in front of the real program has been skipped. Absent when there is none.
    static std::optional<std::string> program(std::string_view exec);

    // The desktop-file id of `relativePath` (the entry's path below an applications folder): "/"
    // becomes "-", so "kde4/konsole.desktop" is "kde4-konsole.desktop".
    static std::string fileID(std::string_view relativePath);
};

}  // namespace vantrel
