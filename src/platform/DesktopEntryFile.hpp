#pragma once
// A desktop entry (freedesktop.org Desktop Entry format): the ".desktop" files that describe
// applications in the menu and the programs a session starts at login. Files come from anywhere
// (packages, the user, other programs), so parsing is strict about structure and never trusts
// sizes or encodings: a file that is not a well-formed entry is an error, never a guess.
// This is the strict reader, with every group, for the places that judge whether a user's entry is
// broken (startup items, configuration repairs); the application listing reads menu entries leniently
// through DesktopEntry.
//
//   auto entry = DesktopEntryFile::read(path);
//   if (entry && entry->boolean("Hidden").value_or(false)) ...
//   auto program = entry->program();   // first word of Exec, unquoted

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel {

class DesktopEntryFile {
public:
    static constexpr const char* mainGroup = "Desktop Entry";
    // Entries are small; anything larger than this is not read.
    static constexpr size_t maximumFileBytes = 1u << 20;

    // Parses the text of an entry. Refused (an error whose description says why and on which
    // line): bytes that are not UTF-8 or hold a NUL, a line that is neither empty, a comment, a
    // group header nor "Key=Value", a key before the first group, a key with characters outside
    // A-Z a-z 0-9 and "-" (a locale suffix "[xx_YY@mod]" allowed), the same key twice in a group,
    // the same group twice, and a file whose first group is not "Desktop Entry".
    static Expected<DesktopEntryFile> parse(std::string_view text);
    // Reads and parses the file at `path` (at most maximumFileBytes).
    static Expected<DesktopEntryFile> read(const std::string& path);

    // The raw value of `key` in `group`, as written (no escapes undone).
    std::optional<std::string> raw(const std::string& key, const std::string& group = mainGroup) const;
    // The value with the string escapes undone (\s \n \t \r \\).
    std::optional<std::string> string(const std::string& key, const std::string& group = mainGroup) const;
    // "true" or "false"; absent for a missing key or any other text.
    std::optional<bool> boolean(const std::string& key, const std::string& group = mainGroup) const;
    // A ";"-separated list ("\;" is a literal semicolon), empty items dropped.
    std::vector<std::string> list(const std::string& key, const std::string& group = mainGroup) const;

    // The Exec value split into arguments as the format prescribes: words separated by blanks,
    // double-quoted words with \" \` \$ \\ escaped inside, field codes (%f %F %u %U %i %c %k and the
    // deprecated ones) dropped, %% kept as "%". Absent when there is no Exec or it is malformed
    // (an unclosed quote).
    std::optional<std::vector<std::string>> execArguments() const;
    // The program the entry starts: the first word of Exec; absent without a usable Exec.
    std::optional<std::string> program() const;

    const std::vector<std::string>& groups() const { return groupOrder_; }

private:
    std::vector<std::string> groupOrder_;
    std::map<std::string, std::map<std::string, std::string>> values_;
};

}  // namespace vantrel
