#pragma once
// Moves an item into another folder, or into a user's Trash, as the privileged helper must: both folders are reached from
// "/" one component at a time without following any symbolic link, the item's identity (device and
// inode) must still be the one that was checked, and the move is a single rename between the two
// open folders. It never copies and never deletes: when the rename fails the item stays put.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Expected.hpp"
#include "platform/FolderHandle.hpp"

namespace vantrel {

class SecureMove {
public:
    struct Identity {
        // The file system's device number, as the status query reports it for the item itself.
        int32_t device = 0;
        uint64_t fileNumber = 0;
        bool operator==(const Identity&) const = default;
    };

    // Failures travel as vantrel::Error in this domain with the reason as description.
    static constexpr const char* errorDomain = "Vantrel.SecureMove";

    // Device and inode of the item at `path`, not following a final link; none when it cannot be read.
    static std::optional<Identity> identity(const std::string& path);

    // Moves `source` into the folder `toDirectory` under `name`, provided the item there is still
    // `expecting`. Reasons: "Invalid name.", "Couldn't open /.", "{component} is not a real folder.",
    // "No longer exists.", "The item changed after it was checked.",
    // "An item with that name is already in the Trash.", or the system's text for the rename error.
    static Expected<void> move(const std::string& source, const std::string& toDirectory, const std::string& name,
                               const Identity& expecting);

    // Opens the folder at the absolute `path` from "/" one component at a time, refusing links.
    static Expected<FolderHandle> openDirectoryNoFollow(const std::string& path);

    // A user's Trash, opened for moves into it: the Trash folder's files/ (the items) and info/
    // (their records), both reached without following links and owned by the user.
    struct UserTrash {
        std::string path;  // the Trash folder
        FolderHandle files;
        FolderHandle info;
        uint32_t ownerID = 0;
        uint32_t groupID = 0;
    };

    // Opens the Trash folder at the absolute `path` of user `ownerID`: it must be a real folder (no
    // link on the way) owned by that user; its files/ and info/ are made when missing (0700, the
    // user's) and must be real folders of the user's as well. Reasons as for move(), or
    // "The Trash belongs to another user."
    static Expected<UserTrash> openUserTrash(const std::string& path, uint32_t ownerID, uint32_t groupID);

    // Moves `source` into the opened Trash under the first free name ("name", "name 2.ext", …),
    // provided the item is still `expecting`. The free name is found relative to the opened
    // folders, never by looking up paths: the record info/NAME.trashinfo (the original path and the
    // deletion time, owned by the user) claims a name by exclusive creation, then the item is
    // renamed to files/NAME without replacing anything; a record whose item did not move is removed.
    // Answers the item's path in the Trash. Reasons as for move().
    static Expected<std::string> moveToTrash(const std::string& source, const UserTrash& trash,
                                             const Identity& expecting);
};

}  // namespace vantrel
