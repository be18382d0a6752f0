/*
 * Small POSIX helpers for log files: testing a path without following a final link, making or
 * removing its parent folder, and appending a line. appendLine creates missing parent folders and
 * opens the file with O_NOFOLLOW. It refuses anything but a regular file and narrows permissions
 * that exceed the given mode. It then writes the whole line, retrying when interrupted, and
 * reports a failure as a POSIX error carrying the path.
 */
#include "platform/LogFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::LogFile {

namespace {

// Makes every prefix that ends before a slash, then the whole path, ignoring each mkdir error (an
// existing folder included). Starting at 1 skips the empty prefix of an absolute path.
void makeFolders(const std::string& folder) {
    if (folder.empty()) return;
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0755);
    }
}

}  // namespace

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void makeFolderFor(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) makeFolders(path.substr(0, slash));
}

void removeEmptyFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // rmdir succeeds only on an empty folder, so a folder that still holds files is left alone.
    if (slash != std::string::npos && slash > 0) ::rmdir(path.substr(0, slash).c_str());
}

Expected<void> appendLine(const std::string& path, std::string_view line, unsigned mode) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) makeFolders(path.substr(0, slash));
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode & 0777);
    if (fd < 0) return Error::posix(errno, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error::posix(EINVAL, path);
    }
    // A file left by an earlier version (or made under another umask) may grant more.
    if ((st.st_mode & 0777 & ~mode) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd, st.st_mode & 0777 & mode);
    const char* data = line.data();
    size_t left = line.size();
    // write may accept fewer bytes than asked, so the loop advances past each partial write until
    // the whole line is out.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return Error::posix(e, path);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    return {};
}

}  // namespace vantrel::LogFile
