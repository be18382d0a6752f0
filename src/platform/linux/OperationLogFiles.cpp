#include "platform/OperationLogFiles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vantrel::OperationLogFiles {

namespace {
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // close(2) can report a delayed write error (network file systems, full disks); it must count.
    int release() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Whether the last byte of the open file is something other than a line feed.
bool endsInsideALine(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
    char last = '\n';
    ssize_t got;
    do {
        got = ::pread(fd, &last, 1, info.st_size - 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 && last != '\n';
}

Expected<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
    // A regular file takes the whole buffer in one call; only a full disk or a size limit stops it
    // short, and then the next call reports the reason.
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromWriting(errno, path);
        }
        if (n == 0) return Error::fromWriting(EIO, path);
        written += static_cast<size_t>(n);
    }
    return {};
}
}  // namespace

Expected<void> appendRecord(const std::string& path, std::string_view record) {
    // Read access is only needed to look at the last byte; a file we may only write to is appended
    // to without that check.
    bool canRead = true;
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        canRead = false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) return Error::fromWriting(errno, path);
    Descriptor file(fd);

    // Another process's write may be half-way through when we look at the last byte; the lock
    // keeps cooperating writers apart for that moment. Where locks are not available the record
    // is written all the same.
    int locked;
    do {
        locked = ::flock(file.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);

    std::string repaired;
    std::string_view bytes = record;
    if (canRead && endsInsideALine(file.get())) {
        repaired.reserve(record.size() + 1);
        repaired += '\n';
        repaired += record;
        bytes = repaired;
    }
    if (auto written = writeAll(file.get(), bytes, path); !written) return written;
    // Closing also releases the lock.
    if (file.release() != 0) return Error::fromWriting(errno, path);
    return {};
}

ReadLock::ReadLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    int locked;
    do {
        locked = ::flock(fd_, LOCK_SH);
    } while (locked != 0 && errno == EINTR);
}

ReadLock::~ReadLock() {
    // Closing releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

WriteLock::WriteLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    int locked;
    do {
        locked = ::flock(fd_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
}

WriteLock::~WriteLock() {
    if (fd_ >= 0) ::close(fd_);
}

FileState fileState(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return FileState{true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<int64_t>(info.st_size)};
}

Expected<void> makePrivateFolders(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return Error::fromWriting(ENOTDIR, folder);
    }
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return Error::fromWriting(errno, prefix);
        if (slash == std::string::npos) break;
    }
    return {};
}

Expected<void> moveFile(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int failure = errno;
    if (failure != EXDEV && failure != EINVAL && failure != ENOSYS) return Error::fromWriting(failure, to);
    if (failure != EXDEV) {
        // A file system without the no-replace flag: a hard link refuses a taken name.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        if (errno != EXDEV) return Error::fromWriting(errno, to);
    }
    // Another file system: copy, then remove the original once the copy is whole on the disk.
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (source.get() < 0) return Error::fromWriting(errno, from);
    struct stat info {};
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Error::fromWriting(EINVAL, from);
    const size_t slash = to.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
    std::string temporary = folder + "/.moving.XXXXXX";
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    Descriptor target(::mkostemp(pattern.data(), O_CLOEXEC));
    if (target.get() < 0) return Error::fromWriting(errno, to);
    temporary.assign(pattern.data());
    const auto abandon = [&](int number) -> Expected<void> {
        ::unlink(temporary.c_str());
        return Error::fromWriting(number, to);
    };
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        if (got == 0) break;
        if (auto written = writeAll(target.get(), std::string_view(buffer.data(), static_cast<size_t>(got)), to);
            !written) {
            ::unlink(temporary.c_str());
            return written;
        }
    }
    if (::fchmod(target.get(), info.st_mode & 0777) != 0 || ::fsync(target.get()) != 0) return abandon(errno);
    if (target.release() != 0) return abandon(errno);
    if (::link(temporary.c_str(), to.c_str()) != 0) return abandon(errno);
    ::unlink(temporary.c_str());
    ::unlink(from.c_str());
    return {};
}

Expected<void> replaceRebuildableFile(const std::string& path, std::string_view bytes) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "/." + name + ".XXXXXX";
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    Descriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0) return Error::fromWriting(errno, path);
    temporary.assign(pattern.data());
    const auto abandon = [&](int number) -> Expected<void> {
        ::unlink(temporary.c_str());
        return Error::fromWriting(number, path);
    };
    if (::fchmod(file.get(), 0644) != 0) return abandon(errno);
    if (auto written = writeAll(file.get(), bytes, path); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (file.release() != 0) return abandon(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(errno);
    return {};
}

}  // namespace vantrel::OperationLogFiles
