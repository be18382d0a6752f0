#pragma once
// The user's Trash, laid out as the desktop's own Trash so that file managers and the desktop's
// command-line tools list and restore what we trash.
//
// - An item on the device of the home Trash goes to the home Trash, dataHome/Trash (dataHome is
//   $XDG_DATA_HOME when that is an absolute path, else home/.local/share).
// - An item on any other volume goes to {top}/.Trash/{uid} when {top}/.Trash is a real folder with
//   the sticky bit set (an administrator's shared Trash), else to {top}/.Trash-{uid}.
// - Every Trash holds files/ (the items) and info/ (one NAME.trashinfo record per item, giving the
//   percent-encoded original path and the local time of deletion). The record is created first,
//   with O_EXCL, so it claims the name; then the item is renamed to files/NAME. Folders we make are
//   0700.
// - Items only ever travel by rename(2): an item that cannot be renamed into its Trash stays where
//   it is and the move fails — nothing is ever copied and then deleted, so a failed move can never
//   lose data. A name already taken becomes "name 2.ext", "name 3.ext", …; the next free number
//   per Trash and name is remembered so that many items of one name do not retry every number.
//   Nothing is ever replaced.
// - The older layout (home/.Trash, {top}/.Trashes/{uid}) is still recognised as a Trash: what was
//   trashed there before stays listed and can be removed for good or put back.
//
// userTrashFolders() is the one notion of "the user's Trash folders": path protection of Trash
// items, the Clean scan's Trash section, the helper's move and cleanup recovery all go through it
// or through isInTrashFolder(), which recognises the same folders by shape.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Expected.hpp"
#include "platform/FileSystem.hpp"

namespace vantrel {

class Trash {
public:
    // Answers the mount point of the volume that holds `path` (the item's parent folder decides),
    // or nothing when it cannot be found. Tests inject one to stand in for a second volume.
    using MountPointFinder = std::function<std::optional<std::string>(const std::string& path)>;

    // One Trash folder of the user. `items` is where trashed items lie; `info` holds their records
    // (empty for the older layout, which kept none). `top` is the volume's top folder for a volume
    // Trash (records there give paths relative to it), empty for the home Trash.
    struct Folder {
        std::string items;
        std::string info;
        std::string top;
        bool operator==(const Folder&) const = default;
    };

    // The Trash of the current (effective) user: home = Paths::home(), dataHome from $XDG_DATA_HOME.
    Trash();
    // The Trash of user `uid` whose home folder is `home`; `dataHome` defaults to home/.local/share
    // and `mountPointOf` to mountPointOf().
    Trash(std::string home, unsigned uid, MountPointFinder mountPointOf = {}, std::string dataHome = {});

    const std::string& home() const { return home_; }
    const std::string& dataHome() const { return dataHome_; }
    unsigned uid() const { return uid_; }
    // dataHome/Trash.
    std::string homeTrash() const;

    // The current user's data folder: $XDG_DATA_HOME when it is an absolute path, else
    // home/.local/share.
    static std::string dataHomeFor(const std::string& home);

    // The user's Trash folders that exist: the home Trash, the older home/.Trash, and on each of
    // `volumeTops` the volume's Trash folders of this user (.Trash/{uid}, .Trash-{uid}, the older
    // .Trashes/{uid}). With `includeMissing` the home Trash and the older home/.Trash are listed
    // even when absent (callers that record a missing Trash need their paths).
    std::vector<Folder> userTrashFolders(const std::vector<std::string>& volumeTops, bool includeMissing = false) const;

    // Whether the volume whose top folder is `top` holds a Trash folder of user `uid` (any layout).
    static bool volumeHasTrash(const std::string& top, unsigned uid);

    // The folder of the Trash an item at `itemPath` belongs in, where the item would lie (files/).
    // With `create`, missing folders are made (0700). Every folder of the Trash must be a real
    // folder, not a link; a volume Trash must belong to `uid`, and a shared {top}/.Trash is used only
    // when it has the sticky bit.
    Expected<std::string> folderFor(const std::string& itemPath, bool create) const;

    // Judges the entry that is about to be acted on, as found (status not following a link) in the
    // folder that was opened without links: an error refuses the action and is its answer.
    using EntryCheck = std::function<std::optional<Error>(const FileSystem::FileInfo& found)>;

    // Moves the item at the absolute `itemPath` (a final symbolic link is moved itself, never
    // followed) into its Trash with a record of where it came from, and answers the path it now has
    // there. An item that already lies directly in its Trash stays as it is and its path in the
    // Trash is the answer. The item's folder is taken as the kernel resolves it now; callers that
    // saw the item earlier use the form below.
    Expected<std::string> moveToTrash(const std::string& itemPath) const;

    // Moves the entry `name` of the folder `folder` into its Trash. `folder` is a real path (no
    // link in it: as resolved when the item was seen); it is opened from "/" one component at a
    // time without following any link, so a folder swapped for a link since then is refused. The
    // entry is judged by `check` right before the rename, which is relative to the opened folders;
    // should the entry that arrived in the Trash be another one (swapped in at that very moment),
    // it is moved back and the move fails. The record names `originalPath`. An item that already
    // lies directly in this Trash, or in the older Trash of its volume (a real folder of the user,
    // never a link), stays where it is.
    Expected<std::string> moveToTrash(const std::string& folder, const std::string& name,
                                      const std::string& originalPath, const EntryCheck& check) const;

    // Whether `path` is one of the folders a Trash is made of rather than an item in it: a Trash
    // folder itself (this user's home Trash, home/.Trash, {top}/.Trash, {top}/.Trash/{uid},
    // {top}/.Trash-{uid}, {top}/.Trashes and {top}/.Trashes/{uid}) or its files/ or info/. Judged
    // on the text and on the real location; a folder of such a name inside a trashed item is an
    // item like any other.
    bool isContainer(const std::string& path) const;

    // Whether the folder that holds `path` lies in a Trash: a component named ".Trash" or
    // ".Trashes" (any layout of the older kind, and {top}/.Trash/{uid}/files), the files/ folder of a
    // {top}/.Trash-{uid} or of a .local/share/Trash, or the current user's home Trash. Judged on the
    // text and again with symbolic links resolved (for a folder that is gone, its deepest existing
    // ancestor is resolved); the item's own name does not count.
    static bool isInTrashFolder(const std::string& path);
    // Whether the text of `path` names a place in a Trash (the first half of isInTrashFolder, with no
    // link resolved): an item listed there that is not really in a Trash now has had a folder on its
    // way swapped for a link.
    static bool namesTrashPlace(const std::string& path);

    // Removes the item at `path` and, for a folder, everything below it, never following a link.
    // Refuses anything that does not lie in a Trash (isInTrashFolder): this is the one place where
    // the engine unlinks user data, and only what the user already put in a Trash may go for good.
    // Keeps removing after a failure and answers the first error. Once the item is gone, its record
    // goes too.
    static Expected<void> removeForGood(const std::string& path);

    // Removes the entry `name` of the real folder `folder` for good, provided the folder, opened
    // from "/" without following any link, lies in a Trash of this user: the Trash folder and the
    // folder of its items must be real folders owned by the effective user. The entry is judged by
    // `check` first; the removal works relative to the opened folder, so no link swapped in on the
    // way can lead it anywhere else.
    static Expected<void> removeForGood(const std::string& folder, const std::string& name, const EntryCheck& check);

    // Clears the user-locked (immutable) flag on the item and, for a folder, on everything below it.
    // Answers whether at least one flag was cleared; where the file system or the caller's
    // privileges do not allow it, nothing is cleared and the answer is false. Refuses (false)
    // anything that does not lie in a Trash.
    static bool clearUserLocks(const std::string& path);

    // Judges the real destination of a put-back (its parent folder reached without links, plus
    // the item's name): an error refuses the move.
    using DestinationCheck = std::function<std::optional<Error>(const std::string& realDestination)>;

    // Moves a trashed item back to `originalPath`, which must be absolute and free of "." and ".."
    // components. Its parent folders are opened from "/" one component at a time without following
    // any link (a folder replaced by a link since the item left refuses the put-back), missing
    // folders made on the way; `check` judges that place before a folder is made and again right
    // before the rename, which is relative to the opened folders. The trashed item is reached the
    // same way from the real location of its Trash folder. Never replaces anything (the move then
    // fails with EEXIST), and like every move here it is a rename only: across volumes it fails. On
    // success the item's record in the Trash is removed.
    static Expected<void> moveBack(const std::string& trashedPath, const std::string& originalPath,
                                   const DestinationCheck& check = {});
    // As above, and the trashed item is judged by `sourceCheck` relative to its opened Trash folder
    // right before the rename.
    static Expected<void> moveBack(const std::string& trashedPath, const std::string& originalPath,
                                   const EntryCheck& sourceCheck, const DestinationCheck& check);

    // What identifies a trashed item besides its file number: its status, its birth time where the
    // file system keeps one (a number reused for a new file comes with a new birth time), and its
    // record in the Trash (the original path, absolute, and the deletion date as written).
    struct TrashedItem {
        FileSystem::FileInfo info;
        std::optional<std::string> birthTime;  // "seconds.nanoseconds"
        std::optional<std::string> recordPath;
        std::optional<std::string> deletionDate;
    };
    static std::optional<TrashedItem> inspectTrashed(const std::string& trashedPath);

    // Removes the record that describes the trashed item at `trashedPath` (info/NAME.trashinfo
    // beside its files/ folder), provided nothing lies at `trashedPath` any more. Nothing to do for
    // the older layout.
    static void forgetRecord(const std::string& trashedPath);

    // The effective user id of this process.
    static unsigned currentUserID();

    // The file number (inode) of the item at `path`, read without following a final link.
    static std::optional<std::uint64_t> fileNumber(const std::string& path);

    // The mount point of the volume holding the folder that contains `path`: the topmost folder
    // above it on the same device. Nothing when that folder cannot be read.
    static std::optional<std::string> mountPointOf(const std::string& path);

    // The name tried for the n-th attempt (n ≥ 1) at placing `name`: `name` itself, then
    // "stem n.ext" ("report 2.pdf", "Photos 2.app", ".profile 2", "notes 2"), shortened in the
    // stem so that it fits `maxBytes` (255, the limit of a file name, by default).
    static std::string candidateName(const std::string& name, int n, std::size_t maxBytes = 255);

private:
    std::string home_;
    std::string dataHome_;
    unsigned uid_;
    MountPointFinder mountPointOf_;
};

}  // namespace vantrel
