#pragma once
// The per-volume Trash. An item on the home folder's device goes to home/.Trash; an item on any
// other volume goes to {mount point}/.Trashes/{uid}. Both folders are created with mode 0700 when
// missing. Items only ever travel by rename(2): an item that cannot be renamed into its Trash stays
// where it is and the move fails — nothing is ever copied and then deleted, so a failed move can
// never lose data. A name that is already taken in the Trash becomes "name 2.ext", "name 3.ext", …,
// chosen without ever replacing what is there.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Expected.hpp"

namespace vantrel {

class Trash {
public:
    // Answers the mount point of the volume that holds `path` (the item's parent folder decides),
    // or nothing when it cannot be found. Tests inject one to stand in for a second volume.
    using MountPointFinder = std::function<std::optional<std::string>(const std::string& path)>;

    // The Trash of the current (effective) user with the home folder of Paths::home().
    Trash();
    // The Trash of user `uid` whose home folder is `home`; `mountPointOf` defaults to mountPointOf().
    Trash(std::string home, unsigned uid, MountPointFinder mountPointOf = {});

    const std::string& home() const { return home_; }
    unsigned uid() const { return uid_; }

    // The Trash folder an item at `itemPath` belongs in. With `create`, missing folders are made
    // (0700; the volume's shared ".Trashes" folder 01733 like a sticky drop box). The folder must
    // be a real folder, not a link; a per-user folder on another volume must belong to `uid`.
    Expected<std::string> folderFor(const std::string& itemPath, bool create) const;

    // Moves the item at the absolute `itemPath` (a final symbolic link is moved itself, never
    // followed) into its Trash and answers the path it now has there. An item that already lies
    // directly in its Trash stays as it is and its path in the Trash is the answer.
    Expected<std::string> moveToTrash(const std::string& itemPath) const;

    // Whether the folder that holds `path`, with its symbolic links resolved, lies in a Trash
    // (a component named ".Trash" or ".Trashes"). The item's own name does not count.
    static bool isInTrashFolder(const std::string& path);

    // Removes the item at `path` and, for a folder, everything below it, never following a link.
    // Refuses anything that does not lie in a Trash (isInTrashFolder): this is the one place where
    // the engine unlinks user data, and only what the user already put in a Trash may go for good.
    // Keeps removing after a failure and answers the first error.
    static Expected<void> removeForGood(const std::string& path);

    // Clears the user-locked (immutable) flag on the item and, for a folder, on everything below it.
    // Answers whether at least one flag was cleared; where the file system or the caller's
    // privileges do not allow it, nothing is cleared and the answer is false. Refuses (false)
    // anything that does not lie in a Trash.
    static bool clearUserLocks(const std::string& path);

    // Moves a trashed item back to `originalPath`, first creating its missing parent folders. Never
    // replaces anything that exists at `originalPath` (the move then fails with EEXIST), and like
    // every move here it is a rename only: across volumes it fails.
    static Expected<void> moveBack(const std::string& trashedPath, const std::string& originalPath);

    // The effective user id of this process.
    static unsigned currentUserID();

    // The file number (inode) of the item at `path`, read without following a final link.
    static std::optional<std::uint64_t> fileNumber(const std::string& path);

    // The mount point of the volume holding the folder that contains `path`: the topmost folder
    // above it on the same device. Nothing when that folder cannot be read.
    static std::optional<std::string> mountPointOf(const std::string& path);

    // The name tried for the n-th attempt (n ≥ 1) at placing `name`: `name` itself, then
    // "stem n.ext" ("report 2.pdf", "Photos 2.app", ".profile 2", "notes 2"), shortened in the
    // stem so that it fits the 255-byte limit of a file name.
    static std::string candidateName(const std::string& name, int n);

private:
    std::string home_;
    unsigned uid_;
    MountPointFinder mountPointOf_;
};

}  // namespace vantrel
