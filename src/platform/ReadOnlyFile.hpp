#pragma once
// A regular file opened for reading its content: plain reads that fill the buffer unless the end
// comes first, repositioning, and a hint to the kernel about how the content will be read. A final
// symbolic link is never followed and anything but a regular file (a pipe, a device) is refused,
// so a file swapped for something else after a scan can neither block nor redirect the reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Expected.hpp"

namespace vantrel {

class ReadOnlyFile {
public:
    enum class Access {
        random,      // a few blocks here and there: no read-ahead beyond the default
        sequential,  // front to back, once: larger read-ahead, and pages may be dropped early
    };

    // Errors come from Error::fromReading, so scan coverage can classify them.
    static Expected<ReadOnlyFile> open(const std::string& path, Access access = Access::random);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    // Closing ignores errors: nothing was written.
    ~ReadOnlyFile();

    // Reads up to `length` bytes at the current position, stopping early only at the end of the
    // file; 0 means the end was already reached.
    Expected<size_t> read(void* buffer, size_t length);
    // The file's length when it was opened (from the status taken then); it may still change while
    // the file is read.
    int64_t sizeWhenOpened() const { return sizeWhenOpened_; }
    // Moves the position to `offset` bytes from the start.
    Expected<void> seek(int64_t offset);

    const std::string& path() const { return path_; }

private:
    ReadOnlyFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
    int64_t sizeWhenOpened_ = 0;
};

}  // namespace vantrel
