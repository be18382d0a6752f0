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
    // Birth time, where the file system keeps one: a file number handed to a new file comes with a
    // new birth time, so the two tell one item from its replacement.
    std::optional<Timestamp> created;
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

// How a symbolic link that is the named folder itself is treated by a listing or a walk. Scanners
// follow it, as the platform's own folder listing does: the folders a user or a table names (a
// Documents or Projects folder moved to a second disk, an application linked into Applications)
// are often links. Links met inside a listing or a walk are never followed either way. Checks made
// for a removal, which judge the item itself rather than what it points to, refuse it.
enum class RootLink { follow, refuse };

// The names in a folder ("." and ".." left out), in the order the file system returns them.
// A final symbolic link is followed unless `rootLink` refuses it (listing a link then fails).
Expected<std::vector<DirectoryEntry>> listDirectory(const std::string& path, RootLink rootLink = RootLink::follow);

// The names in a folder that do not start with ".", in listing order; none when the folder cannot
// be listed, for callers to whom an unreadable folder simply holds nothing.
inline std::vector<std::string> visibleNames(const std::string& path) {
    std::vector<std::string> names;
    auto entries = listDirectory(path);
    if (!entries) return names;
    for (auto& entry : *entries)
        if (!entry.name.starts_with(".")) names.push_back(std::move(entry.name));
    return names;
}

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
// The volume's own name (its file-system label); absent when it has none or it cannot be learned.
std::optional<std::string> volumeLabel(const Volume& volume);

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
// gets exactly one status query (none for links when the options say so). Symbolic links below the
// root are never followed. Depth-first, pre-order: a folder is reported before its contents.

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
    // Whether a root that is a symbolic link to a folder is walked (entries keep the root's path).
    RootLink rootLink = RootLink::follow;
};

using WalkVisitor = std::function<WalkAction(const WalkEntry&)>;
// Called for every entry or folder that cannot be read (status failed, folder could not be opened
// or listed, a folder vanished); return false to stop the walk.
using WalkErrorHandler = std::function<bool(std::string_view path, const Error& error)>;

// Walks everything below the folder `root` (the root itself is not reported). Fails only when
// `root` cannot be opened as a folder (a link to a folder is one unless the options refuse it).
Expected<void> walkTree(const std::string& root, const WalkOptions& options, const WalkVisitor& visit,
                        const WalkErrorHandler& onError);

// ---- Tree sums on every core --------------------------------------------------------------
// The walk of walkTree (each folder listed once, one status query per entry, links never followed,
// the same WalkEntry for every entry) spread over worker threads, for totals that add up folder by
// folder, such as sizes. The entries of one folder are visited by one thread, in listing order;
// different folders may be visited at the same time on different threads, in no fixed order. Small
// trees are walked on the calling thread alone: helper threads start only once the walk has met
// enough folders to be worth sharing.

struct FolderTotal {
    std::string_view path;  // valid only during the callback
    int depth = 0;          // 0 for the root
    int64_t total = 0;      // the sum of what `visit` gave for every entry below the folder
    // Every entry below the folder was read and visited (no error, nothing cut short by a stop).
    bool complete = true;
};

struct TreeSumCallbacks {
    // Per entry: what it adds to its folder's total (`amount` starts at 0) and whether to enter it
    // when it is a folder; `stop` ends the whole walk. Called on several threads at once.
    std::function<WalkAction(const WalkEntry& entry, int64_t& amount)> visit;
    // An entry that cannot be read makes its folder incomplete; a folder that cannot be opened or
    // listed makes itself incomplete. Return false to stop the walk. Any thread, concurrently.
    WalkErrorHandler onError;
    // Once for every folder entered, the root included, after the calls for all its subfolders.
    // Any thread, concurrently.
    std::function<void(const FolderTotal&)> folderDone;
    // Asked before each folder is listed; false stops the walk. Any thread, concurrently.
    std::function<bool()> shouldContinue;
};

struct TreeSumOptions {
    bool statSymbolicLinks = true;  // as in WalkOptions
    bool skipHidden = false;        // as in WalkOptions
    RootLink rootLink = RootLink::follow;  // as in WalkOptions
    // Threads that walk at once, the calling one included; 0 means one per active processor core.
    unsigned threads = 0;
};

// The root's total and completeness (also given to folderDone at depth 0). Fails only when `root`
// cannot be opened as a folder (as in walkTree); nothing is visited then.
struct TreeTotal {
    int64_t total = 0;
    bool complete = true;
};
Expected<TreeTotal> sumTree(const std::string& root, const TreeSumOptions& options, const TreeSumCallbacks& callbacks);

}  // namespace vantrel::FileSystem
