#pragma once
// The operation log's file primitives: appending whole records to a file that several processes
// may append to at the same time, and replacing the small totals file beside it.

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

// Replaces the file at `path` with `bytes` through a temporary file beside it and a rename, so a
// reader sees the old contents or the new ones, never a mix. Unlike writeFileAtomically nothing is
// flushed to the disk: this is for files that are rebuilt from other data when they are missing or
// unreadable (the totals beside the log are rewritten after every entry, and two disk flushes per
// entry would cost far more than the entry itself). The file gets mode 0644.
Expected<void> replaceRebuildableFile(const std::string& path, std::string_view bytes);

}  // namespace vantrel::OperationLogFiles
