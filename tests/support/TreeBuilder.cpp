/*
 * Creates and removes on-disk test fixtures. TemporaryFolder makes a uniquely named folder with
 * mkdtemp and removes it through removeFixtureTree when destroyed; removeFixtureTree opens the
 * parent and hands the last name to removeAt, which clears immutable flags, opens up folder
 * permissions and deletes recursively through calls relative to open folder descriptors.
 * TreeBuilder creates items below its root, making missing parents first and aborting through
 * fixtureFailed on any failure. findAllocatedBytesOfRegularFiles gets a reference size from
 * find(1).
 */
#include "support/TreeBuilder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>


namespace vantrel::test {

namespace {
// Reads errno, so it must be called right after the failing call.
[[noreturn]] void fixtureFailed(const std::string& what, const std::string& path) {
    std::fprintf(stderr, "fixture: %s failed for %s: %s\n", what.c_str(), path.c_str(), std::strerror(errno));
    std::abort();
}

std::string temporaryBase() {
    const char* t = std::getenv("TMPDIR");
    // An unset or relative TMPDIR falls back to /tmp; trailing slashes are trimmed, "/var/tmp//"
    // giving "/var/tmp", while "/" stays "/".
    std::string base = (t != nullptr && t[0] == '/') ? t : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

// Removes the entry `name` of the open folder `dirfd` and everything in it, with folder-relative
// calls so that trees deeper than a path may be long are removed too. Folders without permissions
// are opened up and immutable items unlocked first.
void removeAt(int dirfd, const char* name) {
    struct stat st {};
    // An item that no longer exists is left alone.
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISLNK(st.st_mode)) {
        // O_NONBLOCK keeps opening a FIFO from waiting for a writer; links are not opened, since
        // the flag ioctl would not reach the link itself. A failing ioctl is ignored.
        const int fd = ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd);
        }
    }
    // The immutable flag has to be cleared first, or unlinkat fails.
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dirfd, name, 0);
        return;
    }
    ::fchmodat(dirfd, name, 0700, 0);
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            // Names are collected before anything is removed, so readdir never walks a folder that
            // is changing under it.
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(dir)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            // Recursing on the folder's descriptor keeps the depth from being limited by path
            // length; each level holds one open descriptor.
            for (const auto& n : names) removeAt(::dirfd(dir), n.c_str());
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(dirfd, name, AT_REMOVEDIR);
}
}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    std::string pattern = temporaryBase() + "/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) fixtureFailed("mkdtemp", pattern);
    path_ = buffer.data();
    // mkdtemp creates the folder with 0700.
    if (::chmod(path_.c_str(), 0755) != 0) fixtureFailed("chmod", path_);
}

TemporaryFolder::~TemporaryFolder() { removeFixtureTree(path_); }

std::string TemporaryFolder::operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

void removeFixtureTree(const std::string& path) {
    if (path.empty()) return;
    const auto slash = path.find_last_of('/');
    // "/tmp/x" splits into "/tmp" and "x", "/x" into "/" and "x", and "x" into "." and "x".
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    removeAt(fd, name.c_str());
    ::close(fd);
}

std::string TreeBuilder::path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

void TreeBuilder::makeParents(const std::string& full) {
    const auto slash = full.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string parent = full.substr(0, slash);
    struct stat st {};
    // Anything already there, even a link, ends the recursion.
    if (::lstat(parent.c_str(), &st) == 0) return;
    // Ancestors are made first, so creation runs from the top down; EEXIST is tolerated below.
    makeParents(parent);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) fixtureFailed("mkdir", parent);
}

std::string TreeBuilder::folder(std::string_view relative, uint32_t mode) {
    const std::string full = path(relative);
    makeParents(full);
    // The exact mode is set by chmod afterwards, since the umask filters mkdir's mode; file() does
    // the same.
    if (::mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) fixtureFailed("mkdir", full);
    if (::chmod(full.c_str(), mode) != 0) fixtureFailed("chmod", full);
    return full;
}

std::string TreeBuilder::file(std::string_view relative, std::string_view content, uint32_t mode) {
    const std::string full = path(relative);
    makeParents(full);
    // O_TRUNC replaces an existing file's content; O_NOFOLLOW makes open fail on a link at the
    // final name.
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fixtureFailed("open", full);
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) fixtureFailed("write", full);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (::chmod(full.c_str(), mode) != 0) fixtureFailed("chmod", full);
    return full;
}

std::string TreeBuilder::fileOfSize(std::string_view relative, int64_t bytes) {
    // 'v' is non-zero, so no block is left as a hole.
    return file(relative, std::string(static_cast<size_t>(bytes), 'v'));
}

std::string TreeBuilder::sparseFile(std::string_view relative, int64_t bytes) {
    const std::string full = file(relative);
    // Extending an empty file with truncate leaves the whole length as a hole.
    if (::truncate(full.c_str(), bytes) != 0) fixtureFailed("truncate", full);
    return full;
}

std::string TreeBuilder::symlink(std::string_view relative, std::string_view target) {
    const std::string full = path(relative);
    makeParents(full);
    // The target is stored as given; a relative target is resolved from the link's folder.
    if (::symlink(std::string(target).c_str(), full.c_str()) != 0) fixtureFailed("symlink", full);
    return full;
}

std::string TreeBuilder::hardLink(std::string_view relative, std::string_view existingRelative) {
    const std::string full = path(relative);
    makeParents(full);
    // The existing item is also relative to the root.
    if (::link(path(existingRelative).c_str(), full.c_str()) != 0) fixtureFailed("link", full);
    return full;
}

std::string TreeBuilder::fifo(std::string_view relative) {
    const std::string full = path(relative);
    makeParents(full);
    if (::mkfifo(full.c_str(), 0644) != 0) fixtureFailed("mkfifo", full);
    return full;
}

void TreeBuilder::chmod(std::string_view relative, uint32_t mode) {
    const std::string full = path(relative);
    if (::chmod(full.c_str(), mode) != 0) fixtureFailed("chmod", full);
}

void TreeBuilder::chown(std::string_view relative, uint32_t userID, uint32_t groupID) {
    const std::string full = path(relative);
    // lchown changes a link itself, not what it points to.
    if (::lchown(full.c_str(), userID, groupID) != 0) fixtureFailed("lchown", full);
}

int64_t findAllocatedBytesOfRegularFiles(const std::string& root, bool stayOnOneVolume) {
    // The root goes to find as its own argument vector entry through the environment, so that any
    // character in a fixture path (spaces, quotes, newlines) reaches find unchanged.
    ::setenv("VANTREL_FIND_ROOT", root.c_str(), 1);
    const std::string command = std::string("find \"$VANTREL_FIND_ROOT\" ") + (stayOnOneVolume ? "-xdev " : "") +
                                "-type f -printf '%b\\n' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int64_t blocks = 0;
    long long value = 0;
    while (std::fscanf(pipe, "%lld", &value) == 1) blocks += value;
    const int status = ::pclose(pipe);
    ::unsetenv("VANTREL_FIND_ROOT");
    // find exits 1 when part of the tree was unreadable; the readable part was still listed.
    if (status == -1) return -1;
    // For example, a 4096-byte file fully allocated on a 4 KiB-block volume prints 8, giving 4096.
    return blocks * 512;
}

}  // namespace vantrel::test
