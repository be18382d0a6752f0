/*
 * Wraps a directory descriptor and runs each named operation relative to it, using a name that
 * must be a single path component, so the lookup stays inside that folder and does not follow a
 * link at the final name. A handle owns its descriptor and can only be moved; a moved-from handle
 * holds -1, which the destructor skips. Failures come back as posix Error values carrying errno,
 * and a malformed name gives EINVAL. Reading a file limits its size both by the reported length
 * and by the bytes actually read, and creating or renaming never replaces an existing entry.
 */
#include "platform/FolderHandle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vantrel {

namespace {

FileSystem::EntryKind kindOf(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return FileSystem::EntryKind::regular;
    case S_IFDIR: return FileSystem::EntryKind::directory;
    case S_IFLNK: return FileSystem::EntryKind::symbolicLink;
    case S_IFBLK: return FileSystem::EntryKind::blockDevice;
    case S_IFCHR: return FileSystem::EntryKind::characterDevice;
    case S_IFIFO: return FileSystem::EntryKind::fifo;
    case S_IFSOCK: return FileSystem::EntryKind::socket;
    default: return FileSystem::EntryKind::unknown;
    }
}

FolderHandle::EntryStatus fromStat(const struct stat& st) {
    FolderHandle::EntryStatus s;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.kind = kindOf(st.st_mode);
    s.ownerID = st.st_uid;
    // Keeps the permission bits together with setuid, setgid and sticky, while the type bits go to
    // kind: st_mode 0100644 gives mode 0644 and kind regular.
    s.mode = st.st_mode & 07777;
    return s;
}

bool isSingleComponent(const std::string& name) {
    // Rejecting an embedded NUL matters because c_str() would cut the name short, so the system
    // call would open a name other than the one checked.
    return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

Expected<FolderHandle> FolderHandle::openRoot() {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::posix(errno);
    return FolderHandle(fd);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        // The self-check keeps self-assignment from closing the descriptor it is about to keep.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

Expected<FolderHandle> FolderHandle::openChildFolder(const std::string& name) const {
    if (!isSingleComponent(name)) return Error::posix(EINVAL);
    // O_NOFOLLOW makes a symbolic link at the name fail, and O_DIRECTORY makes anything other than
    // a folder fail.
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error::posix(errno);
    return FolderHandle(fd);
}

Expected<FolderHandle::EntryStatus> FolderHandle::status(const std::string& name) const {
    if (!isSingleComponent(name)) return Error::posix(EINVAL);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW describes a link itself rather than its target, which is how kind can be
    // symbolicLink.
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error::posix(errno);
    return fromStat(st);
}

Expected<FolderHandle::EntryStatus> FolderHandle::ownStatus() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Error::posix(errno);
    return fromStat(st);
}

Expected<std::string> FolderHandle::readRegularFile(const std::string& name, size_t maxBytes) const {
    if (!isSingleComponent(name)) return Error::posix(EINVAL);
    // O_NONBLOCK: opening a pipe planted under the name must not hang the reader.
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Error::posix(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return Error::posix(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error::posix(EINVAL, "not a regular file");
    }
    // This early refusal relies on the length fstat reports. The check in the loop still applies
    // if the file grows afterwards: with maxBytes 100 and a reported size of 80, a read of 120
    // bytes gives 0+120 > 100, which returns EFBIG.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return Error::posix(EFBIG);
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
                ::close(fd);
                return Error::posix(EFBIG);
            }
            bytes.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return Error::posix(e);
    }
    ::close(fd);
    return bytes;
}

Expected<FolderHandle> FolderHandle::openOrMakeChildFolder(const std::string& name, uint32_t mode, uint32_t ownerID,
                                                           uint32_t groupID) const {
    if (!isSingleComponent(name)) return Error::posix(EINVAL);
    bool made = false;
    if (::mkdirat(fd_, name.c_str(), 0700) == 0) made = true;
    else if (errno != EEXIST) return Error::posix(errno);
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error::posix(errno);
    FolderHandle folder(fd);
    if (made) {
        if (::fchown(folder.fd_, ownerID, groupID) != 0) return Error::posix(errno);
        if (::fchmod(folder.fd_, static_cast<mode_t>(mode)) != 0) return Error::posix(errno);
    }
    return folder;
}

Expected<void> FolderHandle::createFile(const std::string& name, const std::string& contents, uint32_t mode,
                                        uint32_t ownerID, uint32_t groupID) const {
    if (!isSingleComponent(name)) return Error::posix(EINVAL);
    // O_EXCL fails with EEXIST when the name already exists. The 0600 mode holds only until fchmod
    // sets the requested one.
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error::posix(errno);
    int failure = 0;
    // The owner is set before the mode because a chown can clear setuid and setgid bits, which
    // fchmod then applies again.
    if (::fchown(fd, ownerID, groupID) != 0 || ::fchmod(fd, static_cast<mode_t>(mode)) != 0) failure = errno;
    size_t done = 0;
    while (failure == 0 && done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        else done += static_cast<size_t>(n);
    }
    // A failed close is reported only when nothing failed earlier, so the first errno wins.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlinkat(fd_, name.c_str(), 0);
        return Error::posix(failure);
    }
    return {};
}

Expected<void> FolderHandle::removeFile(const std::string& name) const {
    if (!isSingleComponent(name)) return Error::posix(EINVAL);
    if (::unlinkat(fd_, name.c_str(), 0) != 0) return Error::posix(errno);
    return {};
}

Expected<void> FolderHandle::renameEntry(const std::string& name, const FolderHandle& destination,
                                         const std::string& newName) const {
    if (!isSingleComponent(name) || !isSingleComponent(newName)) return Error::posix(EINVAL);
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting newName in the destination folder.
    if (::renameat2(fd_, name.c_str(), destination.fd_, newName.c_str(), RENAME_NOREPLACE) == 0) return {};
    return Error::posix(errno);
}

}  // namespace vantrel
