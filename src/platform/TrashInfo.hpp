#pragma once
// The record the desktop's Trash keeps beside every trashed item: info/NAME.trashinfo for
// files/NAME, a small key file that file managers read to show and restore the item.
//
//   [Trash Info]
//   Path=/home/sam/Documents/draft%20two.txt
//   DeletionDate=2025-03-14T09:26:53
//
// Path is percent-encoded (every byte but unreserved characters and "/"), absolute for the home
// Trash and relative to the volume's top folder for a volume Trash; DeletionDate is local time.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::TrashInfo {

// The file name suffix of a record.
inline constexpr std::string_view suffix = ".trashinfo";

// Percent-encodes `path`: letters, digits, "-", "_", ".", "~" and "/" stay, every other byte
// becomes %XX (upper-case hex), so any byte string — including names that are not UTF-8 — survives.
std::string encodePath(std::string_view path);
// The bytes `text` encodes, or nothing for a bad escape ("%4", "%zz") or a NUL, encoded or not.
std::optional<std::string> decodePath(std::string_view text);

// YYYY-MM-DDThh:mm:ss in the local time zone.
std::string deletionDate(std::chrono::system_clock::time_point when);

// The record for an item that was at `originalPath`: absolute, or, when `top` is given and holds
// the item, relative to `top`.
std::string record(const std::string& originalPath, const std::string& top,
                   std::chrono::system_clock::time_point when);

struct Parsed {
    std::string path;          // decoded, as written (absolute or relative)
    std::string deletionDate;  // as written; empty when absent
    bool operator==(const Parsed&) const = default;
};
// Reads a record: the first line must be "[Trash Info]" and a Path key must decode. Keys of other
// groups, unknown keys and lines without "=" are ignored. Nothing for anything else.
std::optional<Parsed> parse(std::string_view text);

}  // namespace vantrel::TrashInfo
