#pragma once
// The operation log's file primitives: appending whole records to a file that several processes
// may append to at the same time, and replacing the small totals file beside it.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Expected.hpp"

namespace vantrel::OperationLogFiles {

// Appends `record` to the file at `path`, creating the file (mode 0644 less the umask) when it is
// missing. The record goes out in one write(2) on a descriptor opened with O_APPEND, so records of
// concurrent writers never mix inside a line. When the file does not end with a line feed (a writer
// died in the middle of a record), a line feed goes first in the same write, so the new record
// starts on a line of its own instead of being glued to the damaged one. Cooperating writers hold
// an advisory lock on the file from that check to the end of the write, so the check never sees
// another writer's record half-way. Errors are those of writing (Error::fromWriting).
Expected<void> appendRecord(const std::string& path, std::string_view record);

// Holds a shared advisory lock on the file at `path` while it lives, so the last line read under it
// is never a cooperating writer's record caught half-way through its write (a regular file's read
// does not wait for a write in progress). A missing or unreadable file, or one that cannot be
// locked, is simply read without the lock.
class ReadLock {
public:
    explicit ReadLock(const std::string& path);
    ~ReadLock();
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    int fd_ = -1;
};

// Holds an exclusive advisory lock on the lock file at `path` while it lives, creating the file
// (mode 0644 less the umask) when it is missing. Writers of one log hold it from reading the hash of
// the last line to the end of their append and totals, and across a rotation, so two processes
// never chain to the same line or rotate under each other. The lock file is never rotated or
// removed, so everyone locks the same file whatever the log files are called at the moment. When
// the file cannot be made or locked, the work goes ahead unlocked, as before locks existed.
class WriteLock {
public:
    explicit WriteLock(const std::string& path);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    int fd_ = -1;
};

// What identifies the contents of a log file cheaply: which file it is and how long. A writer that
// finds the file as it left it knows that nobody appended or rotated since.
struct FileState {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    bool operator==(const FileState&) const = default;
};
FileState fileState(const std::string& path);

// Creates `folder` and every missing folder above it, each private to the user (0700), as the XDG
// base directories ask for the folders an application makes there.
Expected<void> makePrivateFolders(const std::string& folder);

// Moves the file at `from` to `to` without ever replacing a file at `to` (EEXIST then). Across file
// systems the bytes are copied to a temporary file beside `to`, flushed and renamed into place
// before `from` is removed, so the file exists whole at one of the two places at every moment.
Expected<void> moveFile(const std::string& from, const std::string& to);

// Replaces the file at `path` with `bytes` through a temporary file beside it and a rename, so a
// reader sees the old contents or the new ones, never a mix. Unlike writeFileAtomically nothing is
// flushed to the disk: this is for files that are rebuilt from other data when they are missing or
// unreadable (the totals beside the log are rewritten after every entry, and two disk flushes per
// entry would cost far more than the entry itself). The file gets mode 0644.
Expected<void> replaceRebuildableFile(const std::string& path, std::string_view bytes);

}  // namespace vantrel::OperationLogFiles
