#include "platform/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vantrel {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the error of close(2), which can be the first sign of a failed write.
    int close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Expected<void> writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
    const std::string name = lastComponent(path);
    if (name.empty() || name == "." || name == "..") return Error::fromWriting(EISDIR, path);
    const std::string folder = parentFolder(path);

    // A hidden temporary name beside the target, so the final rename stays on one file system.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return Error::fromWriting(errno, path);
    temporary.assign(pattern.data());

    auto abandon = [&](int number) -> Expected<void> {
        fd.close();
        ::unlink(temporary.c_str());
        return Error::fromWriting(number, path);
    };

    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return abandon(errno);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return abandon(errno);
    if (fd.close() != 0) return abandon(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(errno);

    // Make the rename itself durable; a failure here does not undo the replacement, so it is not reported.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return {};
}

Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; it is refused just below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return Error::fromReading(errno, path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Error::fromReading(errno, path);
    if (S_ISDIR(info.st_mode)) return Error::fromReading(EISDIR, path);
    if (!S_ISREG(info.st_mode)) return Error::fromReading(EINVAL, path);
    if (static_cast<uint64_t>(info.st_size) > maxBytes) return Error::fromReading(EFBIG, path);

    std::string contents;
    contents.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromReading(errno, path);
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (contents.size() + static_cast<size_t>(n) > maxBytes) return Error::fromReading(EFBIG, path);
        contents.append(buffer, static_cast<size_t>(n));
    }
    return contents;
}

}  // namespace vantrel
