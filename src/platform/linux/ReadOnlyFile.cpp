/*
 * Opens a path as a regular file for reading only and wraps the descriptor, which the object owns
 * and closes on destruction or move assignment. Moving an object out leaves it at -1, so read and
 * seek on it report EBADF. Every failure comes back as an Error built from the errno value and the
 * path.
 */
#include "platform/ReadOnlyFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantrel {

// A symbolic link as the last path component is refused, as is a pipe, device or directory. The
// size comes from fstat at open time and does not follow later growth of the file.
Expected<ReadOnlyFile> ReadOnlyFile::open(const std::string& path, Access access) {
    if (path.empty()) return Error::fromReading(ENOENT, path);
    int fd;
    do {
        // O_NONBLOCK only matters for what is refused below: opening a pipe must not wait for a writer.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::fromReading(errno, path);
    // Wrapped before the checks below, so every early return closes the descriptor.
    ReadOnlyFile file(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::fromReading(errno, path);
    if (!S_ISREG(st.st_mode)) return Error::fromReading(EINVAL, path);
    file.sizeWhenOpened_ = static_cast<int64_t>(st.st_size);
    const int flags = ::fcntl(fd, F_GETFL);
    // Blocking mode is restored for the reads that follow; if F_GETFL fails, the flags are left as
    // they are.
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Advice only: a file system that ignores it reads the same bytes.
    (void)::posix_fadvise(fd, 0, 0, access == Access::sequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_NORMAL);
    return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), sizeWhenOpened_(other.sizeWhenOpened_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        sizeWhenOpened_ = other.sizeWhenOpened_;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops past short reads and EINTR, so fewer than length bytes come back only at end of file, and
// 0 means the offset was already at the end.
Expected<size_t> ReadOnlyFile::read(void* buffer, size_t length) {
    if (fd_ < 0) return Error::fromReading(EBADF, path_);
    auto* out = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < length) {
        const ssize_t n = ::read(fd_, out + total, length - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromReading(errno, path_);
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

Expected<void> ReadOnlyFile::seek(int64_t offset) {
    if (fd_ < 0) return Error::fromReading(EBADF, path_);
    // A negative offset is refused with EINVAL before lseek is tried.
    if (offset < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return Error::fromReading(offset < 0 ? EINVAL : errno, path_);
    return {};
}

}  // namespace vantrel
