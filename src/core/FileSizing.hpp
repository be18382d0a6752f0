#pragma once
// Disk space taken by a file or a folder tree, in allocated bytes (not logical length): what
// removing it would give back. Folders are walked once; symbolic links are never followed or
// counted; other volumes mounted inside a folder are not entered; unreadable entries are recorded
// in the scan's coverage and the rest is still counted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/FileSystem.hpp"

namespace vantrel {

class ScanCoverageRecorder;

namespace FileSizing {

// The properties fetched for every entry. A property is absent when the platform cannot report it.
struct Values {
    std::optional<bool> isDirectory;
    std::optional<bool> isSymbolicLink;
    std::optional<bool> isVolume;  // a mount point
    std::optional<bool> isRegularFile;
    std::optional<int64_t> totalFileAllocatedSize;  // data, resource data and metadata
    std::optional<int64_t> fileAllocatedSize;       // data only
    std::optional<int64_t> fileSize;                // logical length
};

// The properties of one status reading. Linux has no resource forks, so both allocated sizes are
// the allocated blocks of the data.
Values values(const FileSystem::FileInfo& info);

// Size of one entry: absent without properties or for anything but a regular file; otherwise the
// total allocated size, else the allocated size, else the logical size, else 0.
std::optional<int64_t> fileSize(const std::optional<Values>& values);

// How often a folder walk asks whether to go on.
inline constexpr uint64_t cancellationInterval = 512;

// The allocated bytes of the item at `path` (0 for a link, a missing item, a cancelled start).
// `shouldContinue` is asked every 512 entries; when it answers false the walk stops and the total so
// far is returned. Safe to call from many threads at once; `coverage` must be thread-safe (it is).
int64_t allocatedSize(const std::string& path, ScanCoverageRecorder* coverage = nullptr,
                      const std::function<bool()>& shouldContinue = {});
// The same, stopping when `stop` is requested.
int64_t allocatedSize(const std::string& path, ScanCoverageRecorder* coverage, std::stop_token stop);

// What a folder measure may be told about and asked while it runs. Every hook may be called from
// several threads at once.
struct FolderHooks {
    ScanCoverageRecorder* coverage = nullptr;  // entries and folders that cannot be read: `failed`
    // Asked for each folder below the root before it is entered; false leaves it out (it adds
    // nothing and the measure stays complete).
    std::function<bool(std::string_view folder)> shouldEnter;
    // Asked before each folder is listed; false stops the measure (what is left is incomplete).
    std::function<bool()> shouldContinue;
    // Each folder's own measure, the root's included, after those of all its subfolders.
    std::function<void(const FileSystem::FolderTotal&)> folderDone;
    // Counts every entry the measure visits, for a progress line (any thread, relaxed order).
    std::atomic<int64_t>* visitedEntries = nullptr;
};

// The allocated bytes of the folder tree at `path`, counted as allocatedSize counts them, with the
// subtrees measured on every core. `complete` is false when anything below could not be read or the
// measure was stopped. Fails only when `path` cannot be opened as a folder.
Expected<FileSystem::TreeTotal> measureFolder(const std::string& path, const FolderHooks& hooks);

}  // namespace FileSizing
}  // namespace vantrel
