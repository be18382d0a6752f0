#pragma once
// An open folder, reached without following symbolic links, and what can be done relative to it:
// status of an entry without following a final link, opening a sub-folder, reading a small regular
// file, and renaming an entry into another open folder. Working relative to open folders means a
// path component swapped for a link after a check can never redirect the operation.

#include <cstdint>
#include <string>

#include "platform/Expected.hpp"
#include "platform/FileSystem.hpp"

namespace vantrel {

class FolderHandle {
public:
    struct EntryStatus {
        uint64_t device = 0;
        uint64_t inode = 0;
        FileSystem::EntryKind kind = FileSystem::EntryKind::unknown;
        uint32_t ownerID = 0;
        uint32_t mode = 0;  // permission bits
    };

    // The root folder "/".
    static Expected<FolderHandle> openRoot();

    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    // The entry `name` (one component, no "/") opened as a folder; a symbolic link is refused.
    Expected<FolderHandle> openChildFolder(const std::string& name) const;
    // Status of the entry `name`, not following it when it is a link.
    Expected<EntryStatus> status(const std::string& name) const;
    // Status of the open folder itself.
    Expected<EntryStatus> ownStatus() const;
    // The contents of the regular file `name`, refusing links, anything but a regular file (a pipe
    // or device never blocks the reader) and files larger than `maxBytes`.
    Expected<std::string> readRegularFile(const std::string& name, size_t maxBytes) const;
    // The folder `name` opened as by openChildFolder, first made when missing: a folder made here gets
    // exactly `mode` and belongs to `ownerID`:`groupID` (it is given away only after it was opened
    // without following links, so nothing else can be given away in its place).
    Expected<FolderHandle> openOrMakeChildFolder(const std::string& name, uint32_t mode, uint32_t ownerID,
                                                 uint32_t groupID) const;
    // Creates the regular file `name` exclusively (an existing entry, a link included, gives EEXIST)
    // with `contents`, exactly `mode`, owned by `ownerID`:`groupID`. A file that could not be filled
    // in is removed again.
    Expected<void> createFile(const std::string& name, const std::string& contents, uint32_t mode, uint32_t ownerID,
                              uint32_t groupID) const;
    // Removes the entry `name` (not a folder).
    Expected<void> removeFile(const std::string& name) const;
    // Renames the entry `name` to `newName` in `destination`, never replacing an existing entry there.
    // The error carries the POSIX number and its text.
    Expected<void> renameEntry(const std::string& name, const FolderHandle& destination, const std::string& newName) const;

private:
    explicit FolderHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace vantrel
