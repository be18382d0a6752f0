#include "platform/FileSystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantrel::FileSystem {

namespace {

// Closes a descriptor on every path out of a scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

EntryKind kindFromMode(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return EntryKind::regular;
    case S_IFDIR: return EntryKind::directory;
    case S_IFLNK: return EntryKind::symbolicLink;
    case S_IFBLK: return EntryKind::blockDevice;
    case S_IFCHR: return EntryKind::characterDevice;
    case S_IFIFO: return EntryKind::fifo;
    case S_IFSOCK: return EntryKind::socket;
    default: return EntryKind::unknown;
    }
}

EntryKind kindFromDirentType(unsigned char type) {
    switch (type) {
    case DT_REG: return EntryKind::regular;
    case DT_DIR: return EntryKind::directory;
    case DT_LNK: return EntryKind::symbolicLink;
    case DT_BLK: return EntryKind::blockDevice;
    case DT_CHR: return EntryKind::characterDevice;
    case DT_FIFO: return EntryKind::fifo;
    case DT_SOCK: return EntryKind::socket;
    default: return EntryKind::unknown;
    }
}

Timestamp toTimestamp(const struct statx_timestamp& t) {
    return Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::seconds(t.tv_sec) +
                                                                     std::chrono::nanoseconds(t.tv_nsec)));
}

FileInfo toInfo(const struct statx& sx) {
    FileInfo info;
    info.kind = kindFromMode(sx.stx_mode);
    info.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    info.inode = sx.stx_ino;
    info.mode = sx.stx_mode & 07777;
    info.ownerID = sx.stx_uid;
    info.groupID = sx.stx_gid;
    info.linkCount = sx.stx_nlink;
    info.size = static_cast<int64_t>(sx.stx_size);
    // statx reports 512-byte units whatever the file system's block size.
    info.allocatedBytes = static_cast<int64_t>(sx.stx_blocks) * 512;
    info.modified = toTimestamp(sx.stx_mtime);
    info.changed = toTimestamp(sx.stx_ctime);
    info.accessed = toTimestamp(sx.stx_atime);
    if ((sx.stx_mask & STATX_BTIME) != 0) info.created = toTimestamp(sx.stx_btime);
#ifdef STATX_ATTR_MOUNT_ROOT
    info.isMountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
#endif
    return info;
}

// One status query relative to a folder descriptor. AT_NO_AUTOMOUNT: a walk must never mount
// anything by looking at it.
int statAt(int dirfd, const char* name, int flags, struct statx* out) {
    return ::statx(dirfd, name, flags | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, out);
}

Expected<FileInfo> statusWith(const std::string& path, int flags) {
    if (path.empty()) return Error::fromReading(ENOENT, path);
    struct statx sx {};
    if (statAt(AT_FDCWD, path.c_str(), flags, &sx) != 0) return Error::fromReading(errno, path);
    return toInfo(sx);
}

int openFolderAt(int dirfd, const char* name, RootLink link = RootLink::refuse) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (link == RootLink::refuse ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::openat(dirfd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads every entry of an open folder with getdents64 (no DIR stream, so the descriptor stays
// ours for the folder-relative status queries that follow). Calls `each(name, d_type, inode)`.
// Returns 0, or the errno of a failed read (entries delivered before it stand).
template <class Each>
int readEntries(int fd, std::vector<char>& buffer, Each&& each) {
    struct linuxDirent64 {
        uint64_t d_ino;
        int64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[];
    };
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (long offset = 0; offset < n;) {
            const auto* d = reinterpret_cast<const linuxDirent64*>(buffer.data() + offset);
            offset += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            each(std::string_view(name), d->d_type, d->d_ino);
        }
    }
}

std::string unescapeMountField(std::string_view field) {
    // /proc/self/mountinfo writes space, tab, newline and backslash as \040, \011, \012, \134.
    std::string out;
    out.reserve(field.size());
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

bool isSameOrInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}  // namespace

Expected<FileInfo> status(const std::string& path) { return statusWith(path, AT_SYMLINK_NOFOLLOW); }

Expected<FileInfo> statusFollowingLinks(const std::string& path) { return statusWith(path, 0); }

bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

Expected<std::vector<DirectoryEntry>> listDirectory(const std::string& path, RootLink rootLink) {
    Descriptor fd(openFolderAt(AT_FDCWD, path.empty() ? "" : path.c_str(), rootLink));
    if (!fd.valid()) return Error::fromReading(errno, path);
    std::vector<DirectoryEntry> entries;
    std::vector<char> buffer(32 * 1024);
    const int failure = readEntries(fd.get(), buffer, [&](std::string_view name, unsigned char type, uint64_t ino) {
        entries.push_back(DirectoryEntry{std::string(name), kindFromDirentType(type), ino});
    });
    if (failure != 0) return Error::fromReading(failure, path);
    for (auto& entry : entries) {
        if (entry.kind != EntryKind::unknown) continue;
        struct statx sx {};
        if (statAt(fd.get(), entry.name.c_str(), AT_SYMLINK_NOFOLLOW, &sx) == 0) entry.kind = kindFromMode(sx.stx_mode);
    }
    return entries;
}

std::string resolvingSymlinks(const std::string& path) {
    if (path.empty()) return path;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return path;
    return resolved.get();
}

namespace {

// Joins `tail` (components in order) to the absolute `head`, applying "." and ".." textually.
std::string joinedTextually(const std::string& head, const std::vector<std::string>& tail) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= head.size();) {
        size_t j = head.find('/', i);
        if (j == std::string::npos) j = head.size();
        if (j > i) parts.push_back(head.substr(i, j - i));
        i = j + 1;
    }
    for (const auto& part : tail) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string resolvingExistingAncestor(const std::string& path, int linksLeft) {
    // Strip components from the end until what is left resolves; what was stripped does not exist
    // yet, so it holds no link and is appended as written. A dangling link on the way is followed
    // to where it points, as creating the item through it would.
    std::string head = path;
    std::vector<std::string> tail;  // reversed
    for (;;) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(head.c_str(), nullptr), &std::free);
        if (resolved) {
            head = resolved.get();
            break;
        }
        while (head.size() > 1 && head.back() == '/') head.pop_back();
        struct stat st {};
        if (linksLeft > 0 && ::lstat(head.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t n = ::readlink(head.c_str(), target.data(), target.size() - 1);
            if (n > 0) {
                std::string next(target.data(), static_cast<size_t>(n));
                if (next.front() != '/') {
                    const auto slash = head.find_last_of('/');
                    next = (slash == 0 ? std::string() : head.substr(0, slash)) + "/" + next;
                }
                const std::string through = resolvingExistingAncestor(next, linksLeft - 1);
                return joinedTextually(through, std::vector<std::string>(tail.rbegin(), tail.rend()));
            }
        }
        const auto slash = head.find_last_of('/');
        if (head == "/" || slash == std::string::npos) break;
        tail.push_back(head.substr(slash + 1));
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
    return joinedTextually(head, std::vector<std::string>(tail.rbegin(), tail.rend()));
}

}  // namespace

std::string resolvingExistingAncestor(const std::string& path) {
    if (path.empty() || path.front() != '/') return resolvingSymlinks(path);
    // As many links as the kernel follows in one lookup.
    return resolvingExistingAncestor(path, 40);
}

Expected<std::string> readLink(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return Error::fromReading(errno, path);
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() > 1 << 20) return Error::fromReading(ENAMETOOLONG, path);
        buffer.resize(buffer.size() * 2);
    }
}

bool canOpenForReading(const std::string& path) {
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);  // a failing close changes nothing about the answer
    return true;
}

std::optional<std::string> accountName(uint32_t userID) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(userID, &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_name == nullptr)
        return std::nullopt;
    return std::string(result->pw_name);
}

std::optional<std::string> ownerAccountName(const std::string& path) {
    auto info = status(path);
    if (!info) return std::nullopt;
    return accountName(info->ownerID);
}

Expected<bool> isUserLocked(const std::string& path) {
    // Opening a device node can have side effects of its own (a tape rewinds); only files and
    // folders are opened to read their flags. A link reports no flag of its own.
    auto info = status(path);
    if (!info) return info.error();
    if (!info->isRegularFile() && !info->isDirectory()) return false;
    // O_PATH descriptors cannot carry ioctls; a plain read-only open works for files and folders
    // alike, and O_NOFOLLOW keeps a link swapped in meanwhile from reporting its target's flag.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (!fd.valid()) {
        // A symbolic link has no flags of its own that Linux lets us read.
        if (errno == ELOOP) return false;
        return Error::fromReading(errno, path);
    }
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) {
        if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL) return false;
        return Error::fromReading(errno, path);
    }
    return (flags & FS_IMMUTABLE_FL) != 0;
}

Expected<void> setUserLocked(const std::string& path, bool locked) {
    if (auto info = status(path); !info) {
        return Error::fromWriting(info.error().posixNumber() ? info.error().posixNumber() : ENOENT, path);
    } else if (!info->isRegularFile() && !info->isDirectory()) {
        return Error::fromWriting(EOPNOTSUPP, path);
    }
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (!fd.valid()) return Error::fromWriting(errno, path);
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return Error::fromWriting(errno, path);
    const int wanted = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (wanted == flags) return {};
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &wanted) != 0) return Error::fromWriting(errno, path);
    return {};
}

std::vector<MountEntry> parseMountTable(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        while (!rest.empty()) {
            const auto space = rest.find(' ');
            fields.push_back(rest.substr(0, space));
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
        if (fields.size() < 7) continue;
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) continue;
        unsigned major = 0, minor = 0;
        char extra = 0;
        if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u%c", &major, &minor, &extra) != 2) continue;
        MountEntry entry;
        entry.device = makedev(major, minor);
        entry.mountPoint = unescapeMountField(fields[4]);
        if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') continue;
        entry.fileSystemType = unescapeMountField(fields[dash + 1]);
        entry.source = unescapeMountField(fields[dash + 2]);
        entry.isReadOnly = fields[5] == "ro" || fields[5].starts_with("ro,");
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {
Expected<std::vector<MountEntry>> readMountTable() {
    constexpr const char* table = "/proc/self/mountinfo";
    std::ifstream in(table, std::ios::binary);
    if (!in) return Error::fromReading(errno, table);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseMountTable(text);
}
}  // namespace

Expected<std::vector<std::string>> mountPoints() {
    auto table = readMountTable();
    if (!table) return table.error();
    std::vector<std::string> points;
    for (const MountEntry& mount : *table)
        if (std::find(points.begin(), points.end(), mount.mountPoint) == points.end())
            points.push_back(mount.mountPoint);
    return points;
}

Expected<Volume> volumeOf(const std::string& path) {
    const std::string real = resolvingSymlinks(path);
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return Error::fromReading(errno, path);

    Volume volume;
    volume.device = st.st_dev;
    // The mount whose point is the longest prefix of the resolved path and whose device matches;
    // later lines win on ties (a mount stacked over an earlier one hides it).
    size_t bestLength = 0;
    bool found = false;
    const auto table = readMountTable();
    const std::vector<MountEntry> noMounts;
    for (const MountEntry& mount : table ? *table : noMounts) {
        if (mount.device != st.st_dev || !isSameOrInside(real, mount.mountPoint)) continue;
        if (!found || mount.mountPoint.size() >= bestLength) {
            found = true;
            bestLength = mount.mountPoint.size();
            volume.mountPoint = mount.mountPoint;
            volume.fileSystemType = mount.fileSystemType;
            volume.source = mount.source;
            volume.isReadOnly = mount.isReadOnly;
        }
    }
    if (!found) {
        // No mount table (an unusual sandbox): climb while the device stays the same.
        std::string current = real;
        while (current != "/") {
            const auto slash = current.find_last_of('/');
            const std::string parent = slash == 0 ? "/" : current.substr(0, slash);
            struct stat ps {};
            if (::stat(parent.c_str(), &ps) != 0 || ps.st_dev != st.st_dev) break;
            current = parent;
        }
        volume.mountPoint = current;
    }
    struct statvfs vfs {};
    if (::statvfs(real.c_str(), &vfs) == 0) {
        volume.capacityBytes = static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
        volume.availableBytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        if (vfs.f_flag & ST_RDONLY) volume.isReadOnly = true;
    }
    return volume;
}

std::optional<std::string> volumeLabel(const Volume& volume) {
    // udev keeps one link per labelled block device in /dev/disk/by-label, named after the label
    // with unsafe characters written as \xNN.
    if (volume.source.empty() || volume.source.front() != '/') return std::nullopt;
    const std::string device = resolvingSymlinks(volume.source);
    constexpr const char* labels = "/dev/disk/by-label";
    auto entries = listDirectory(labels);
    if (!entries) return std::nullopt;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (const auto& entry : *entries) {
        if (resolvingSymlinks(std::string(labels) + "/" + entry.name) != device) continue;
        std::string label;
        const std::string& n = entry.name;
        for (size_t i = 0; i < n.size(); ++i) {
            if (n[i] == '\\' && i + 3 < n.size() && n[i + 1] == 'x' && hex(n[i + 2]) >= 0 && hex(n[i + 3]) >= 0) {
                label.push_back(static_cast<char>(hex(n[i + 2]) * 16 + hex(n[i + 3])));
                i += 3;
            } else {
                label.push_back(n[i]);
            }
        }
        if (!label.empty()) return label;
    }
    return std::nullopt;
}

// ---- Tree walk ----------------------------------------------------------------------------

namespace {

struct RawEntry {
    uint32_t nameOffset;
    uint32_t nameLength;
    unsigned char type;
};

// One folder on the current branch: its entries, read in full when it was opened, and where the
// walk is in them.
struct Frame {
    Descriptor fd;
    uint64_t device = 0;
    uint64_t inode = 0;
    size_t pathLength = 0;  // length of this folder's path in the shared path buffer
    std::string names;
    std::vector<RawEntry> entries;
    size_t next = 0;
};

class Walker {
public:
    Walker(const WalkOptions& options, const WalkVisitor& visit, const WalkErrorHandler& onError)
        : options_(options), visit_(visit), onError_(onError), buffer_(64 * 1024) {}

    Expected<void> run(const std::string& root) {
        Descriptor fd(openFolderAt(AT_FDCWD, root.empty() ? "" : root.c_str(), options_.rootLink));
        if (!fd.valid()) return Error::fromReading(errno, root);
        struct statx sx {};
        if (statAt(fd.get(), "", AT_EMPTY_PATH, &sx) != 0) return Error::fromReading(errno, root);
        path_ = root;
        // "/" is the one root whose children are joined without an extra separator.
        while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
        if (!push(std::move(fd), makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino)) return {};
        loop();
        return {};
    }

private:
    bool reportError(std::string_view path, const Error& error) {
        if (onError_ && !onError_(path, error)) stopped_ = true;
        return !stopped_;
    }

    // Reads the folder's entries and puts it on the branch. False when the walk was stopped.
    bool push(Descriptor fd, uint64_t device, uint64_t inode) {
        Frame frame;
        frame.device = device;
        frame.inode = inode;
        frame.pathLength = path_.size();
        const int failure = readEntries(fd.get(), buffer_, [&](std::string_view name, unsigned char type, uint64_t) {
            if (options_.skipHidden && name.front() == '.') return;
            frame.entries.push_back(RawEntry{static_cast<uint32_t>(frame.names.size()),
                                             static_cast<uint32_t>(name.size()), type});
            frame.names.append(name);
            frame.names.push_back('\0');
        });
        if (failure != 0) {
            if (!reportError(path_, Error::fromReading(failure, path_))) return false;
        }
        frame.fd = std::move(fd);
        stack_.push_back(std::move(frame));
        ++openCount_;
        limitOpenFolders();
        return true;
    }

    // Keeps at most maxOpenFolders descriptors on the branch by closing the shallowest ones (the
    // root's excepted); they are reopened on the way back up.
    void limitOpenFolders() {
        const int limit = options_.maxOpenFolders < 2 ? 2 : options_.maxOpenFolders;
        for (size_t i = 1; openCount_ > limit && i + 1 < stack_.size(); ++i) {
            if (stack_[i].fd.valid()) {
                stack_[i].fd.reset();
                --openCount_;
            }
        }
    }

    // Leaves the top folder. When its parent's descriptor was closed, reopens the parent through
    // ".." of the child and checks that it is still the same folder.
    bool pop() {
        Frame child = std::move(stack_.back());
        stack_.pop_back();
        if (child.fd.valid()) --openCount_;
        path_.resize(stack_.empty() ? path_.size() : stack_.back().pathLength);
        if (stack_.empty()) return true;
        Frame& parent = stack_.back();
        if (parent.fd.valid()) return true;
        Descriptor reopened(child.fd.valid() ? openFolderAt(child.fd.get(), "..") : -1);
        struct statx sx {};
        if (!reopened.valid() || statAt(reopened.get(), "", AT_EMPTY_PATH, &sx) != 0 ||
            makedev(sx.stx_dev_major, sx.stx_dev_minor) != parent.device || sx.stx_ino != parent.inode) {
            // The folder was moved or replaced while we were below it: what is left of it cannot
            // be reached safely any more.
            parent.next = parent.entries.size();
            return reportError(path_, Error::fromReading(ENOENT, path_));
        }
        parent.fd = std::move(reopened);
        ++openCount_;
        limitOpenFolders();
        return true;
    }

    void loop() {
        struct statx sx {};
        FileInfo info;
        while (!stack_.empty() && !stopped_) {
            Frame& frame = stack_.back();
            if (frame.next >= frame.entries.size() || !frame.fd.valid()) {
                if (!pop()) return;
                continue;
            }
            const RawEntry raw = frame.entries[frame.next++];
            const char* name = frame.names.data() + raw.nameOffset;
            const std::string_view nameView(name, raw.nameLength);
            path_.resize(frame.pathLength);
            if (path_.size() != 1 || path_[0] != '/') path_.push_back('/');
            path_.append(nameView);

            WalkEntry entry;
            entry.name = nameView;
            entry.depth = static_cast<int>(stack_.size());
            entry.kind = kindFromDirentType(raw.type);
            if (entry.kind == EntryKind::symbolicLink && !options_.statSymbolicLinks) {
                entry.path = path_;
                const WalkAction action = visit_(entry);
                if (action == WalkAction::stop) return;
                continue;
            }
            if (statAt(frame.fd.get(), name, AT_SYMLINK_NOFOLLOW, &sx) != 0) {
                const int failure = errno;
                if (!reportError(path_, Error::fromReading(failure, path_))) return;
                continue;
            }
            info = toInfo(sx);
            entry.kind = info.kind;
            entry.info = &info;
            entry.path = path_;
            if (info.isDirectory()) entry.isMountPoint = info.isMountRoot || info.device != frame.device;
            const WalkAction action = visit_(entry);
            if (action == WalkAction::stop) return;
            if (!info.isDirectory() || action == WalkAction::skipDescendants) continue;

            Descriptor child(openFolderAt(frame.fd.get(), name));
            if (!child.valid()) {
                const int failure = errno;
                if (!reportError(path_, Error::fromReading(failure, path_))) return;
                continue;
            }
            if (!push(std::move(child), info.device, info.inode)) return;
        }
    }

    const WalkOptions& options_;
    const WalkVisitor& visit_;
    const WalkErrorHandler& onError_;
    std::vector<char> buffer_;
    std::vector<Frame> stack_;
    std::string path_;
    int openCount_ = 0;
    bool stopped_ = false;
};

}  // namespace

Expected<void> walkTree(const std::string& root, const WalkOptions& options, const WalkVisitor& visit,
                        const WalkErrorHandler& onError) {
    Walker walker(options, visit, onError);
    return walker.run(root);
}

// ---- Tree sums on every core --------------------------------------------------------------

namespace {

// Work is shared folder by folder: a worker takes a folder, lists it, queries the status of every
// entry relative to the folder's descriptor, adds up what the entries give and queues the
// subfolders to enter. A folder's total is handed up to its parent once its own entries and all
// its subfolders are done, so totals arrive bottom-up without a second pass.
class TreeSummer {
public:
    TreeSummer(const TreeSumOptions& options, const TreeSumCallbacks& callbacks)
        : options_(options), callbacks_(callbacks) {
        const unsigned cores = std::thread::hardware_concurrency();
        threads_ = options.threads != 0 ? options.threads : (cores == 0 ? 1 : cores);
    }

    Expected<TreeTotal> run(const std::string& root) {
        Descriptor fd(openFolderAt(AT_FDCWD, root.empty() ? "" : root.c_str(), options_.rootLink));
        if (!fd.valid()) return Error::fromReading(errno, root);
        struct statx sx {};
        if (statAt(fd.get(), "", AT_EMPTY_PATH, &sx) != 0) return Error::fromReading(errno, root);
        Node rootNode;
        rootNode.path = root;
        // "/" is the one root whose children are joined without an extra separator.
        while (rootNode.path.size() > 1 && rootNode.path.back() == '/') rootNode.path.pop_back();
        rootNode.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        rootNode.inode = sx.stx_ino;
        rootNode.opened = std::move(fd);
        root_ = &rootNode;
        {
            std::lock_guard guard(lock_);
            queue_.push_back(&rootNode);
            outstanding_ = 1;
        }
        work();
        for (auto& helper : helpers_) helper.join();
        return TreeTotal{rootNode.total.load(), rootNode.complete.load()};
    }

private:
    struct Node {
        Node* parent = nullptr;
        std::string path;
        size_t nameOffset = 0;  // where the folder's own name starts in `path`
        int depth = 0;
        uint64_t device = 0;
        uint64_t inode = 0;
        // The parent's descriptor, kept until this folder is opened relative to it; without one the
        // folder is opened by path and must still be the folder whose status the parent read.
        std::shared_ptr<Descriptor> parentFd;
        Descriptor opened;  // the root only: opened before the walk starts
        std::atomic<int64_t> total{0};
        std::atomic<bool> complete{true};
        std::atomic<int> pending{1};  // its own listing plus each subfolder not yet done
    };

    // Descriptors kept open for subfolders still waiting in the queue. Past this many, new folders
    // close theirs and their subfolders are opened by path (with the identity check).
    static constexpr int sharedDescriptorBudget = 256;
    // Helper threads start only when a walk is big enough to pay for them.
    static constexpr uint64_t foldersBeforeHelpers = 32;

    void work() {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            Node* node = nullptr;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return !queue_.empty() || outstanding_ == 0; });
                if (queue_.empty()) return;
                node = queue_.back();  // newest first: the walk stays deep and keeps few folders open
                queue_.pop_back();
            }
            process(node, buffer);
            {
                std::lock_guard guard(lock_);
                if (--outstanding_ == 0) wake_.notify_all();
            }
        }
    }

    bool keepGoing() const { return !stopped_.load(std::memory_order_relaxed); }

    bool reportError(std::string_view path, const Error& error) {
        if (callbacks_.onError && !callbacks_.onError(path, error)) stopped_.store(true);
        return keepGoing();
    }

    Descriptor open(Node& node) {
        if (node.opened.valid()) return std::move(node.opened);
        if (node.parentFd) {
            Descriptor fd(openFolderAt(node.parentFd->get(), node.path.c_str() + node.nameOffset));
            node.parentFd.reset();
            return fd;
        }
        Descriptor fd(openFolderAt(AT_FDCWD, node.path.c_str()));
        if (!fd.valid()) return fd;
        struct statx sx {};
        if (statAt(fd.get(), "", AT_EMPTY_PATH, &sx) != 0 ||
            makedev(sx.stx_dev_major, sx.stx_dev_minor) != node.device || sx.stx_ino != node.inode) {
            // Something else now stands at that path (a folder renamed, a link swapped in).
            errno = ENOENT;
            return Descriptor();
        }
        return fd;
    }

    void process(Node* node, std::vector<char>& buffer) {
        if (keepGoing() && callbacks_.shouldContinue && !callbacks_.shouldContinue()) stopped_.store(true);
        if (!keepGoing()) {
            node->parentFd.reset();
            node->complete.store(false, std::memory_order_relaxed);
            finish(node);
            return;
        }
        Descriptor fd = open(*node);
        if (!fd.valid()) {
            const int failure = errno;
            node->complete.store(false, std::memory_order_relaxed);
            reportError(node->path, Error::fromReading(failure, node->path));
            finish(node);
            return;
        }

        std::string names;
        std::vector<RawEntry> entries;
        const int failure = readEntries(fd.get(), buffer, [&](std::string_view name, unsigned char type, uint64_t) {
            if (options_.skipHidden && name.front() == '.') return;
            entries.push_back(
                RawEntry{static_cast<uint32_t>(names.size()), static_cast<uint32_t>(name.size()), type});
            names.append(name);
            names.push_back('\0');
        });
        bool complete = true;
        if (failure != 0) {
            complete = false;
            if (!reportError(node->path, Error::fromReading(failure, node->path))) entries.clear();
        }

        std::string path = node->path;
        const size_t base = path.size() == 1 && path[0] == '/' ? 1 : path.size() + 1;
        int64_t sum = 0;
        std::vector<Node*> subfolders;
        struct statx sx {};
        FileInfo info;
        for (const RawEntry& raw : entries) {
            const char* name = names.data() + raw.nameOffset;
            path.resize(base - 1);
            if (base != 1) path.push_back('/');
            path.append(name, raw.nameLength);

            WalkEntry entry;
            entry.name = std::string_view(name, raw.nameLength);
            entry.depth = node->depth + 1;
            entry.kind = kindFromDirentType(raw.type);
            int64_t amount = 0;
            if (entry.kind == EntryKind::symbolicLink && !options_.statSymbolicLinks) {
                entry.path = path;
                const WalkAction action = callbacks_.visit(entry, amount);
                sum += amount;
                if (action == WalkAction::stop) {
                    stopped_.store(true);
                    complete = false;
                    break;
                }
                continue;
            }
            if (statAt(fd.get(), name, AT_SYMLINK_NOFOLLOW, &sx) != 0) {
                const int statFailure = errno;
                complete = false;
                if (!reportError(path, Error::fromReading(statFailure, path))) break;
                continue;
            }
            info = toInfo(sx);
            entry.kind = info.kind;
            entry.info = &info;
            entry.path = path;
            if (info.isDirectory()) entry.isMountPoint = info.isMountRoot || info.device != node->device;
            const WalkAction action = callbacks_.visit(entry, amount);
            sum += amount;
            if (action == WalkAction::stop) {
                stopped_.store(true);
                complete = false;
                break;
            }
            if (!info.isDirectory() || action == WalkAction::skipDescendants) continue;
            auto* child = new Node;
            child->parent = node;
            child->path = path;
            child->nameOffset = base;
            child->depth = node->depth + 1;
            child->device = info.device;
            child->inode = info.inode;
            subfolders.push_back(child);
        }

        node->total.fetch_add(sum, std::memory_order_relaxed);
        if (!complete) node->complete.store(false, std::memory_order_relaxed);
        if (!subfolders.empty()) {
            // Subfolders open relative to this folder while descriptors are to be had.
            std::shared_ptr<Descriptor> shared;
            if (sharedDescriptors_.fetch_add(1) < sharedDescriptorBudget) {
                shared = std::shared_ptr<Descriptor>(new Descriptor(fd.release()), [this](Descriptor* d) {
                    delete d;
                    sharedDescriptors_.fetch_sub(1);
                });
            } else {
                sharedDescriptors_.fetch_sub(1);
            }
            node->pending.fetch_add(static_cast<int>(subfolders.size()), std::memory_order_relaxed);
            for (Node* child : subfolders) child->parentFd = shared;
            enqueue(subfolders);
        }
        fd.reset();
        finish(node);
    }

    void enqueue(const std::vector<Node*>& nodes) {
        std::lock_guard guard(lock_);
        // Reversed, so that the first listed subfolder is taken first.
        queue_.insert(queue_.end(), nodes.rbegin(), nodes.rend());
        outstanding_ += nodes.size();
        foldersSeen_ += nodes.size();
        if (foldersSeen_ >= foldersBeforeHelpers && queue_.size() >= 2 && helpers_.size() + 1 < threads_) {
            try {
                helpers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                threads_ = static_cast<unsigned>(helpers_.size() + 1);  // no more threads to be had
            }
        }
        if (nodes.size() > 1) wake_.notify_all();
        else wake_.notify_one();
    }

    // One unit of a folder's work is done; a folder whose units are all done reports its total
    // and hands it to its parent, which may then be done in turn.
    void finish(Node* node) {
        while (node != nullptr && node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const int64_t total = node->total.load(std::memory_order_relaxed);
            const bool complete = node->complete.load(std::memory_order_relaxed);
            if (callbacks_.folderDone) callbacks_.folderDone(FolderTotal{node->path, node->depth, total, complete});
            Node* parent = node->parent;
            if (parent != nullptr) {
                parent->total.fetch_add(total, std::memory_order_relaxed);
                if (!complete) parent->complete.store(false, std::memory_order_relaxed);
            }
            if (node != root_) delete node;
            node = parent;
        }
    }

    const TreeSumOptions& options_;
    const TreeSumCallbacks& callbacks_;
    unsigned threads_ = 1;
    Node* root_ = nullptr;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Node*> queue_;
    size_t outstanding_ = 0;  // folders queued or being listed
    uint64_t foldersSeen_ = 0;
    std::vector<std::thread> helpers_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> sharedDescriptors_{0};
};

}  // namespace

Expected<TreeTotal> sumTree(const std::string& root, const TreeSumOptions& options, const TreeSumCallbacks& callbacks) {
    TreeSummer summer(options, callbacks);
    return summer.run(root);
}

}  // namespace vantrel::FileSystem
