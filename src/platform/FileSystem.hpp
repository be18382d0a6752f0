#pragma once
// File-system access that differs between operating systems: item status without following links,
// folder listings, link resolution, the user-locked flag, volumes, and a fast single-pass tree walk.
// Every failure is an Error from Error::fromReading / fromWriting, so scan coverage can classify it
// (file-domain code with the POSIX number underneath).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel::FileSystem {

enum class EntryKind { unknown, regular, directory, symbolicLink, blockDevice, characterDevice, fifo, socket };

using Timestamp = std::chrono::system_clock::time_point;

// The status of one item, read without following a final symbolic link.
struct FileInfo {
    EntryKind kind = EntryKind::unknown;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t mode = 0;  // permission, set-id and sticky bits (07777)
    uint32_t ownerID = 0;
    uint32_t groupID = 0;
    uint64_t linkCount = 0;
    int64_t size = 0;            // logical length in bytes
    int64_t allocatedBytes = 0;  // blocks actually allocated on disk, in bytes
    Timestamp modified{};
    Timestamp changed{};  // status change
    Timestamp accessed{};
    // The item is the root of a mounted file system (a volume's mount point, bind mounts included).
    bool isMountRoot = false;

    bool isRegularFile() const { return kind == EntryKind::regular; }
    bool isDirectory() const { return kind == EntryKind::directory; }
    bool isSymbolicLink() const { return kind == EntryKind::symbolicLink; }
};

// lstat semantics: a symbolic link reports itself.
Expected<FileInfo> status(const std::string& path);
// stat semantics: links are followed to their target.
Expected<FileInfo> statusFollowingLinks(const std::string& path);
// True when something (a dangling link included) exists at `path`.
bool exists(const std::string& path);

struct DirectoryEntry {
    std::string name;
    // From the listing itself; filled with a status query when the file system does not say.
    // Links are reported as links (never followed).
    EntryKind kind = EntryKind::unknown;
    uint64_t inode = 0;
};

// The names in a folder ("." and ".." left out), in the order the file system returns them.
// Does not follow a final symbolic link: listing a link to a folder fails.
Expected<std::vector<DirectoryEntry>> listDirectory(const std::string& path);

// `path` with every symbolic link resolved and "." / ".." removed; `path` unchanged when it cannot
// be resolved (it does not exist, or a component cannot be searched).
std::string resolvingSymlinks(const std::string& path);
// The absolute `path` as the kernel would reach it when creating it: its deepest existing ancestor
// with every symbolic link resolved, followed by the components below it that do not exist yet
// ("." and ".." among those applied textually). `path` standardized when not even "/" resolves.
std::string resolvingExistingAncestor(const std::string& path);
// The target text of a symbolic link, as stored.
Expected<std::string> readLink(const std::string& path);

// True when a file can be opened for reading right now (the descriptor is closed again at once).
bool canOpenForReading(const std::string& path);

// The account name of a user id; absent when the user database has no entry.
std::optional<std::string> accountName(uint32_t userID);
// The account name of the owner of the item at `path` (not following a final link).
std::optional<std::string> ownerAccountName(const std::string& path);

// The "user-locked" flag: an item that may not be changed, renamed or removed. On Linux this is the
// immutable inode flag, which only a privileged process may set or clear; file systems without
// inode flags report false and fail to set.
Expected<bool> isUserLocked(const std::string& path);
Expected<void> setUserLocked(const std::string& path, bool locked);

// Linux keeps no file content in the cloud: nothing is ever cloud-only or dataless.
inline bool isCloudOnly(const FileInfo&) { return false; }
inline bool isDataless(const FileInfo&) { return false; }

struct Volume {
    uint64_t device = 0;
    std::string mountPoint;      // where the volume is mounted, e.g. "/" or "/media/disk"
    std::string fileSystemType;  // e.g. "ext4", "tmpfs"
    std::string source;          // what is mounted, e.g. "/dev/sda1"
    int64_t capacityBytes = 0;
    int64_t availableBytes = 0;  // what an unprivileged user may still write
    bool isReadOnly = false;
};
// The volume that holds the item at `path` (links in the path are resolved first).
Expected<Volume> volumeOf(const std::string& path);

// One line of the kernel's mount table.
struct MountEntry {
    uint64_t device = 0;
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
    bool isReadOnly = false;
    bool operator==(const MountEntry&) const = default;
};
// The lines of a mount table in the kernel's mountinfo text form, in order. Lines that do not have
// that form are left out.
std::vector<MountEntry> parseMountTable(std::string_view text);
// The mount points of every mounted file system, in mount order, each once. An error when the
// mount table cannot be read.
Expected<std::vector<std::string>> mountPoints();

// ---- Tree walk ----------------------------------------------------------------------------
// One pass over a folder tree with folder-relative calls: each folder is listed once and each entry
// gets exactly one status query (none for links when the options say so). Symbolic links are never
// followed. Depth-first, pre-order: a folder is reported before its contents.

struct WalkEntry {
    std::string_view path;  // full path; valid only during the callback
    std::string_view name;
    int depth = 1;                 // 1 for the root's own entries
    EntryKind kind = EntryKind::unknown;
    const FileInfo* info = nullptr;  // null for a link whose status was not queried
    // A folder that is the root of another mount (device differs from its parent's, or the kernel
    // marks it as a mount root): callers that stay on one volume skip its descendants.
    bool isMountPoint = false;
};

enum class WalkAction { proceed, skipDescendants, stop };

struct WalkOptions {
    // When false, entries that the listing already reports as symbolic links get no status query
    // (`info` is null). Sizing never needs a link's own status.
    bool statSymbolicLinks = true;
    // Leave out names starting with ".".
    bool skipHidden = false;
    // Folder descriptors kept open along the current branch; deeper ancestors are closed and
    // reopened through ".." (with an identity check) when the walk climbs back to them.
    int maxOpenFolders = 48;
};

using WalkVisitor = std::function<WalkAction(const WalkEntry&)>;
// Called for every entry or folder that cannot be read (status failed, folder could not be opened
// or listed, a folder vanished); return false to stop the walk.
using WalkErrorHandler = std::function<bool(std::string_view path, const Error& error)>;

// Walks everything below the folder `root` (the root itself is not reported). Fails only when
// `root` cannot be opened as a folder (a link to a folder is not followed).
Expected<void> walkTree(const std::string& root, const WalkOptions& options, const WalkVisitor& visit,
                        const WalkErrorHandler& onError);

}  // namespace vantrel::FileSystem
