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
