#include "platform/Trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/TrashInfo.hpp"

namespace vantrel {

namespace {

// Longest file name most Linux file systems accept, in bytes.
constexpr std::size_t maxNameBytes = 255;
// How many "name N.ext" forms are tried, from the remembered number on, before a move gives up.
constexpr int maxNameAttempts = 10000;
// Names in files/ leave room for the record's suffix in info/.
constexpr std::size_t maxItemNameBytes = maxNameBytes - TrashInfo::suffix.size();

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string trimmed(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string parentOf(const std::string& path) {
    const std::string p = trimmed(path);
    const auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::string p = trimmed(path);
    if (p == "/") return {};
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Removes "." and ".." textually so that the component test below sees the path the caller meant.
std::string standardized(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::vector<std::string_view> componentsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

bool isPerUserVolumeTrashName(std::string_view part) {
    constexpr std::string_view prefix = ".Trash-";
    if (part.size() <= prefix.size() || part.substr(0, prefix.size()) != prefix) return false;
    for (const char c : part.substr(prefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether the folder `folder` (absolute, standardized) is, or lies below, the item folder of a
// Trash as the shape of its path tells: the older ".Trash" / ".Trashes" folders (which also covers
// {top}/.Trash/{uid}/files), {top}/.Trash-{uid}/files and a home Trash in .local/share.
bool hasTrashShape(const std::string& folder) {
    const auto parts = componentsOf(folder);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == ".Trash" || parts[i] == ".Trashes") return true;
        if (i + 1 < parts.size() && parts[i + 1] == "files" && isPerUserVolumeTrashName(parts[i])) return true;
        if (i + 3 < parts.size() && parts[i] == ".local" && parts[i + 1] == "share" && parts[i + 2] == "Trash" &&
            parts[i + 3] == "files")
            return true;
    }
    return false;
}

std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

bool isSameOrInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

Error crossVolume(const std::string& itemPath) {
    return Error::file(Error::fileWriteUnknown, EXDEV,
                       "\u201c" + nameOf(itemPath) +
                           "\u201d couldn\u2019t be moved to the Trash because it is not on the same volume as its Trash.");
}

Error notAFolder(const std::string& path) {
    return Error::file(Error::fileWriteUnknown, ENOTDIR,
                       "The Trash folder \u201c" + path + "\u201d is not a folder.");
}

// Opens (and with `create`, first makes) the folder `name` inside `parentFd` (or the absolute path
// when parentFd is AT_FDCWD) without following a link in its last component. A folder made here
// gets exactly `mode`, whatever the umask says.
Expected<Fd> openTrashFolder(int parentFd, const std::string& name, const std::string& displayPath, bool create,
                             mode_t mode) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    bool made = false;
    int fd = ::openat(parentFd, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parentFd, name.c_str(), 0700) == 0) made = true;
        else if (errno != EEXIST) return Error::fromWriting(errno, displayPath);
        fd = ::openat(parentFd, name.c_str(), flags);
    }
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return notAFolder(displayPath);
        return Error::fromWriting(errno, displayPath);
    }
    Fd folder(fd);
    if (made && ::fchmod(folder.get(), mode) != 0) return Error::fromWriting(errno, displayPath);
    return folder;
}

Error removalError(int number, const std::string& path) { return Error::fromWriting(number, path); }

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

FileSystem::Timestamp timeOf(const struct timespec& t) {
    using namespace std::chrono;
    return FileSystem::Timestamp(duration_cast<FileSystem::Timestamp::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}

FileSystem::FileInfo infoFrom(const struct stat& st) {
    FileSystem::FileInfo info;
    info.kind = kindOf(st.st_mode);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.mode = st.st_mode & 07777;
    info.ownerID = st.st_uid;
    info.groupID = st.st_gid;
    info.linkCount = static_cast<uint64_t>(st.st_nlink);
    info.size = static_cast<int64_t>(st.st_size);
    info.allocatedBytes = static_cast<int64_t>(st.st_blocks) * 512;
    info.modified = timeOf(st.st_mtim);
    info.changed = timeOf(st.st_ctim);
    info.accessed = timeOf(st.st_atim);
    return info;
}

// The status of the entry `name` of the folder `dirFd` as found in `st`, with its birth time where
// the file system keeps one.
FileSystem::FileInfo entryInfo(int dirFd, const std::string& name, const struct stat& st) {
    FileSystem::FileInfo info = infoFrom(st);
    struct statx sx {};
    if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) != 0 && sx.stx_ino == st.st_ino)
        info.created = timeOf(timespec{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)});
    return info;
}

bool sameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

bool isSingleName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

Error folderChanged(const std::string& folder) {
    return Error::file(Error::fileWriteUnknown, ELOOP,
                       "The folder \u201c" + folder + "\u201d changed after the item was checked: it is not a real "
                       "folder any more.");
}

Error itemChanged() {
    return Error::file(Error::fileWriteUnknown, ESTALE, "The item changed after it was checked.");
}

// Opens the absolute `folder` from "/" one component at a time, refusing symbolic links and "." or
// ".." (which would step somewhere the text does not say). With `stats`, the status of every folder
// opened (one per component) is kept; with `kept`, the folder of component `keepIndex` stays open.
// The folders are opened as paths only (O_PATH): they serve as the base of later calls, so a folder
// that may be passed through but not listed (mode 0711) does not stop the walk.
Expected<Fd> openWithoutLinks(const std::string& folder, std::vector<struct stat>* stats = nullptr,
                              std::size_t keepIndex = 0, Fd* kept = nullptr) {
    if (folder.empty() || folder.front() != '/') return folderChanged(folder);
    const int rootFd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return Error::fromWriting(errno, "/");
    Fd current(rootFd);
    std::size_t index = 0;
    for (const auto part : componentsOf(folder)) {
        const std::string component(part);
        if (component == "." || component == "..") return folderChanged(folder);
        const int fd = ::openat(current.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR) return folderChanged(folder);
            return Error::fromWriting(errno, folder);
        }
        current = Fd(fd);
        if (stats != nullptr) {
            struct stat st {};
            if (::fstat(current.get(), &st) != 0) return Error::fromWriting(errno, folder);
            stats->push_back(st);
        }
        if (kept != nullptr && index == keepIndex) {
            const int copy = ::fcntl(current.get(), F_DUPFD_CLOEXEC, 0);
            if (copy < 0) return Error::fromWriting(errno, folder);
            *kept = Fd(copy);
        }
        ++index;
    }
    return current;
}

// Removes `name` inside the folder `dirFd` and, for a folder, everything below it. Never follows a
// link and never descends into another volume mounted below the item. Goes on after a failure
// so that as much as possible goes; the first error is kept.
void removeAt(int dirFd, const std::string& name, const std::string& path, dev_t device,
              std::optional<Error>& firstError) {
    auto fail = [&](int number, const std::string& where) {
        if (!firstError) firstError = removalError(number, where);
    };
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno, path);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirFd, name.c_str(), 0) != 0) fail(errno, path);
        return;
    }
    if (st.st_dev != device) return fail(EXDEV, path);
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errno, path);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int number = errno;
        ::close(fd);
        return fail(number, path);
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view n(entry->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    if (errno != 0) fail(errno, path);
    for (const auto& child : names) removeAt(::dirfd(dir), child, joined(path, child), device, firstError);
    ::closedir(dir);
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) fail(errno, path);
}

// Clears the user-locked flag of `path` and, below a folder on the same volume, of every entry.
void unlockAt(const std::string& path, dev_t device, bool& cleared) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) return;  // links carry no flags of their own here
    if (auto locked = FileSystem::isUserLocked(path); locked && *locked) {
        if (FileSystem::setUserLocked(path, false)) cleared = true;
    }
    if (!S_ISDIR(st.st_mode) || st.st_dev != device) return;
    // Opened without following a link, so a folder swapped for a link meanwhile is not walked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view n(entry->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    for (const auto& child : names) unlockAt(joined(path, child), device, cleared);
}

// Whether `folder` is the current user's home Trash item folder or lies below it, by text or by its
// real location: a home Trash outside .local/share ($XDG_DATA_HOME) has no telling shape.
bool isInCurrentHomeTrash(const std::string& folder) {
    const std::string items = joined(joined(Trash::dataHomeFor(Paths::home()), "Trash"), "files");
    if (isSameOrInside(folder, items)) return true;
    const auto real = resolved(items);
    return real && isSameOrInside(folder, *real);
}

bool isTrashItemFolder(const std::string& folder) { return hasTrashShape(folder) || isInCurrentHomeTrash(folder); }

// The next number worth trying per Trash folder and name. Many items of one name would otherwise
// try "name 2", "name 3", … from the start on every move. The number is only a hint: a name that is
// taken meanwhile still just moves on, so it never makes a move overwrite anything.
class NameCounters {
public:
    int next(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = next_.find(key);
        return found == next_.end() ? 2 : found->second;
    }
    void used(const std::string& key, int n) {
        std::lock_guard<std::mutex> lock(mutex_);
        next_[key] = n + 1;
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> next_;
};

NameCounters& nameCounters() {
    static NameCounters counters;
    return counters;
}

struct OpenedTrash {
    std::string path;   // the Trash folder
    std::string items;  // its files/ folder
    std::string top;    // the volume's top folder for a volume Trash
    Fd trash;
    Fd files;
    Fd info;
};

// Makes the missing folders of the absolute `path` (0700, as data folders of a user are) and opens
// it. Links on the way are followed: the user may keep the data folder anywhere.
Expected<Fd> openMakingFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return Error::fromWriting(errno, path);
        const std::string parent = parentOf(path);
        if (parent != path) {
            auto made = openMakingFolders(parent);
            if (!made) return made.error();
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Error::fromWriting(errno, path);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::fromWriting(errno, path);
    return Fd(fd);
}

// Opens files/ and info/ of an opened Trash folder, making them when `create` is set.
Expected<void> openTrashParts(OpenedTrash& trash, bool create) {
    trash.items = joined(trash.path, "files");
    auto files = openTrashFolder(trash.trash.get(), "files", trash.items, create, 0700);
    if (!files) return files.error();
    auto info = openTrashFolder(trash.trash.get(), "info", joined(trash.path, "info"), create, 0700);
    if (!info) return info.error();
    trash.files = std::move(files.value());
    trash.info = std::move(info.value());
    return {};
}

Error belongsToAnotherUser(const std::string& path) {
    return Error::file(Error::fileWriteNoPermission, EACCES,
                       "The Trash folder \u201c" + path + "\u201d belongs to another user.");
}

// {top}/.Trash/{uid}: usable only when {top}/.Trash is a real folder with the sticky bit (so no
// user can remove or replace another's folder in it) and {uid} in it is this user's own folder.
std::optional<OpenedTrash> sharedVolumeTrash(const std::string& top, unsigned uid, bool create) {
    const std::string shared = joined(top, ".Trash");
    const int fd = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Fd sharedFd(fd);
    struct stat info {};
    if (::fstat(sharedFd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_ISVTX) == 0)
        return std::nullopt;
    OpenedTrash trash;
    trash.path = joined(shared, std::to_string(uid));
    trash.top = top;
    auto own = openTrashFolder(sharedFd.get(), std::to_string(uid), trash.path, create, 0700);
    if (!own) return std::nullopt;
    trash.trash = std::move(own.value());
    if (::fstat(trash.trash.get(), &info) != 0 || info.st_uid != uid) return std::nullopt;
    if (!openTrashParts(trash, create)) return std::nullopt;
    return trash;
}

Expected<OpenedTrash> volumeTrash(const std::string& top, unsigned uid, bool create) {
    if (auto shared = sharedVolumeTrash(top, uid, create)) return std::move(*shared);
    OpenedTrash trash;
    trash.path = joined(top, ".Trash-" + std::to_string(uid));
    trash.top = top;
    auto own = openTrashFolder(AT_FDCWD, trash.path, trash.path, create, 0700);
    if (!own) return own.error();
    trash.trash = std::move(own.value());
    struct stat info {};
    if (::fstat(trash.trash.get(), &info) != 0) return Error::fromWriting(errno, trash.path);
    // Someone else's folder on a shared volume must never receive this user's items.
    if (info.st_uid != uid) return belongsToAnotherUser(trash.path);
    auto parts = openTrashParts(trash, create);
    if (!parts) return parts.error();
    return trash;
}

// The device of the folder at `path`, or of its deepest existing ancestor.
std::optional<dev_t> deviceOfNearest(const std::string& path) {
    std::string current = path;
    for (;;) {
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) return st.st_dev;
        if (current == "/" || current.empty()) return std::nullopt;
        current = parentOf(current);
    }
}

Expected<OpenedTrash> openTrashFor(const std::string& itemPath, bool create, const std::string& home,
                                   const std::string& dataHome, unsigned uid,
                                   const Trash::MountPointFinder& mountPointOf) {
    if (itemPath.empty() || itemPath.front() != '/')
        return Error::message("\u201c" + itemPath + "\u201d is not an absolute path.");
    const std::string parent = parentOf(itemPath);
    struct stat parentInfo {};
    if (::stat(parent.c_str(), &parentInfo) != 0) return Error::fromWriting(errno, itemPath);

    // Without a home folder there is no telling which Trash is the user's; better to move nothing.
    struct stat homeInfo {};
    if (home.empty() || home.front() != '/' || ::stat(home.c_str(), &homeInfo) != 0)
        return Error::file(Error::fileWriteUnknown, ENOENT, "The home folder \u201c" + home + "\u201d could not be found.");
    const std::string homeTrash = joined(dataHome, "Trash");
    const auto homeTrashDevice = deviceOfNearest(homeTrash);
    OpenedTrash trash;
    if (homeTrashDevice && *homeTrashDevice == parentInfo.st_dev) {
        trash.path = homeTrash;
        Fd data;
        if (create) {
            auto opened = openMakingFolders(dataHome);
            if (!opened) return opened.error();
            data = std::move(opened.value());
        } else {
            const int fd = ::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return Error::fromWriting(errno, homeTrash);
            data = Fd(fd);
        }
        auto folder = openTrashFolder(data.get(), "Trash", homeTrash, create, 0700);
        if (!folder) return folder.error();
        trash.trash = std::move(folder.value());
        auto parts = openTrashParts(trash, create);
        if (!parts) return parts.error();
    } else {
        const auto mountPoint = mountPointOf(itemPath);
        if (!mountPoint)
            return Error::file(Error::fileWriteUnknown, ENOENT,
                               "The volume of \u201c" + nameOf(itemPath) + "\u201d could not be found.");
        auto opened = volumeTrash(*mountPoint, uid, create);
        if (!opened) return opened.error();
        trash = std::move(opened.value());
    }
    struct stat filesInfo {};
    if (::fstat(trash.files.get(), &filesInfo) != 0) return Error::fromWriting(errno, trash.items);
    if (filesInfo.st_dev != parentInfo.st_dev) return crossVolume(itemPath);
    return trash;
}

std::string folderKey(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name;
}

enum class Placement { placed, taken, failed };

// Writes all of `text` to `fd`.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One attempt at placing the item under `candidate`: claim the record's name with an exclusive
// create, fill it in, then rename the item into files/ without replacing anything. A record whose
// item did not move is removed again.
Placement place(int parentFd, const std::string& name, const std::string& path, const struct stat& itemInfo,
                OpenedTrash& trash, const std::string& candidate, const std::string& recordText, Error& error) {
    const std::string recordName = candidate + std::string(TrashInfo::suffix);
    const int recordFd =
        ::openat(trash.info.get(), recordName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (recordFd < 0) {
        if (errno == EEXIST) return Placement::taken;
        error = Error::fromWriting(errno, joined(joined(trash.path, "info"), recordName));
        return Placement::failed;
    }
    const bool written = writeAll(recordFd, recordText);
    const int writeError = errno;
    ::close(recordFd);
    auto dropRecord = [&] { ::unlinkat(trash.info.get(), recordName.c_str(), 0); };
    if (!written) {
        dropRecord();
        error = Error::fromWriting(writeError, joined(joined(trash.path, "info"), recordName));
        return Placement::failed;
    }

    // What arrived must be the entry that was checked: another one renamed into its place in the
    // instant between the check and the rename goes straight back, and the move fails.
    const auto arrivedAsChecked = [&] {
        struct stat arrived {};
        if (::fstatat(trash.files.get(), candidate.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameEntry(arrived, itemInfo))
            return true;
        ::renameat2(trash.files.get(), candidate.c_str(), parentFd, name.c_str(), RENAME_NOREPLACE);
        dropRecord();
        error = itemChanged();
        return false;
    };
    if (::renameat2(parentFd, name.c_str(), trash.files.get(), candidate.c_str(), RENAME_NOREPLACE) == 0)
        return arrivedAsChecked() ? Placement::placed : Placement::failed;
    int number = errno;
    if (number == EEXIST) {
        // An item without a record holds the name; leave it alone and move on.
        dropRecord();
        return Placement::taken;
    }
    if (number == EINVAL || number == ENOSYS) {
        // This file system cannot rename without replacing. Claim the name with an empty
        // placeholder of the same kind first (exclusive create), then rename over it: the
        // rename can then only replace our own placeholder, never an item already in the Trash.
        const bool isFolder = S_ISDIR(itemInfo.st_mode);
        bool claimed = false;
        if (isFolder) {
            claimed = ::mkdirat(trash.files.get(), candidate.c_str(), 0700) == 0;
        } else {
            const int fd = ::openat(trash.files.get(), candidate.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
            claimed = fd >= 0;
        }
        if (!claimed) {
            number = errno;
            dropRecord();
            if (number == EEXIST) return Placement::taken;
            error = Error::fromWriting(number, path);
            return Placement::failed;
        }
        if (::renameat(parentFd, name.c_str(), trash.files.get(), candidate.c_str()) == 0)
            return arrivedAsChecked() ? Placement::placed : Placement::failed;
        number = errno;
        // The placeholder is ours and empty, and it lies in the Trash.
        ::unlinkat(trash.files.get(), candidate.c_str(), isFolder ? AT_REMOVEDIR : 0);
    }
    dropRecord();
    error = number == EXDEV ? crossVolume(path) : Error::fromWriting(number, path);
    return Placement::failed;
}

}  // namespace

Trash::Trash() : Trash(Paths::home(), static_cast<unsigned>(::geteuid()), {}, dataHomeFor(Paths::home())) {}

Trash::Trash(std::string home, unsigned uid, MountPointFinder mountPointOf, std::string dataHome)
    : home_(trimmed(std::move(home))), dataHome_(trimmed(std::move(dataHome))), uid_(uid),
      mountPointOf_(std::move(mountPointOf)) {
    if (dataHome_.empty() || dataHome_.front() != '/') dataHome_ = joined(home_, ".local/share");
    if (!mountPointOf_) mountPointOf_ = [](const std::string& path) { return Trash::mountPointOf(path); };
}

std::string Trash::homeTrash() const { return joined(dataHome_, "Trash"); }

std::string Trash::dataHomeFor(const std::string& home) {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return standardized(data);
    return joined(trimmed(home), ".local/share");
}

namespace {

bool isRealFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<Trash::Folder> Trash::userTrashFolders(const std::vector<std::string>& volumeTops,
                                                   bool includeMissing) const {
    std::vector<Folder> folders;
    const std::string homeTrashPath = homeTrash();
    if (includeMissing || isRealFolder(joined(homeTrashPath, "files")))
        folders.push_back(Folder{joined(homeTrashPath, "files"), joined(homeTrashPath, "info"), {}});
    const std::string older = joined(home_, ".Trash");
    if (includeMissing || isRealFolder(older)) folders.push_back(Folder{older, {}, {}});
    const std::string uid = std::to_string(uid_);
    for (const auto& top : volumeTops) {
        const std::size_t before = folders.size();
        const std::string shared = joined(joined(top, ".Trash"), uid);
        if (isRealFolder(joined(shared, "files")))
            folders.push_back(Folder{joined(shared, "files"), joined(shared, "info"), top});
        const std::string own = joined(top, ".Trash-" + uid);
        if (isRealFolder(joined(own, "files"))) folders.push_back(Folder{joined(own, "files"), joined(own, "info"), top});
        const std::string olderVolume = joined(joined(top, ".Trashes"), uid);
        if (isRealFolder(olderVolume)) folders.push_back(Folder{olderVolume, {}, top});
        // A volume named as holding a Trash without one: the folder a move would make is named, so
        // that a caller can record it as missing.
        if (includeMissing && folders.size() == before)
            folders.push_back(Folder{joined(own, "files"), joined(own, "info"), top});
    }
    return folders;
}

bool Trash::volumeHasTrash(const std::string& top, unsigned uid) {
    const std::string id = std::to_string(uid);
    return isRealFolder(joined(joined(joined(top, ".Trash"), id), "files")) ||
           isRealFolder(joined(joined(top, ".Trash-" + id), "files")) ||
           isRealFolder(joined(joined(top, ".Trashes"), id));
}

Expected<std::string> Trash::folderFor(const std::string& itemPath, bool create) const {
    auto trash = openTrashFor(itemPath, create, home_, dataHome_, uid_, mountPointOf_);
    if (!trash) return trash.error();
    return trash->items;
}

Expected<std::string> Trash::moveToTrash(const std::string& itemPath) const {
    const std::string path = trimmed(itemPath);
    const std::string name = nameOf(path);
    if (name.empty() || name == "." || name == "..")
        return Error::message("\u201c" + itemPath + "\u201d cannot be moved to the Trash.");
    struct stat itemInfo {};
    if (::lstat(path.c_str(), &itemInfo) != 0) return Error::fromWriting(errno, path);
    const auto realParent = resolved(parentOf(path));
    if (!realParent) return Error::fromWriting(errno, path);
    // The record names where the item was, as the caller named it (the place it goes back to).
    return moveToTrash(*realParent, name, standardized(path), [&](const FileSystem::FileInfo& found) {
        // The entry this call looked at, not one that took its place meanwhile.
        return found.device == static_cast<uint64_t>(itemInfo.st_dev) && found.inode == itemInfo.st_ino
                   ? std::optional<Error>()
                   : std::optional<Error>(itemChanged());
    });
}

namespace {

// The older Trash of the volume of `trash` (home/.Trash for the home Trash, {top}/.Trashes/{uid}
// on a volume), opened only when it is a real folder of user `uid`: a link there is no Trash.
Fd openOlderTrash(const OpenedTrash& trash, const std::string& home, unsigned uid) {
    const std::string base = trash.top.empty() ? home : joined(trash.top, ".Trashes");
    const std::string name = trash.top.empty() ? ".Trash" : std::to_string(uid);
    const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return Fd();
    Fd folder(baseFd);
    const int fd = ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fd();
    Fd older(fd);
    struct stat st {};
    if (::fstat(older.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return Fd();
    return older;
}

bool sameFolder(int a, int b) {
    struct stat sa {}, sb {};
    return a >= 0 && b >= 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

Expected<std::string> Trash::moveToTrash(const std::string& folder, const std::string& name,
                                         const std::string& originalPath, const EntryCheck& check) const {
    if (!isSingleName(name)) return Error::message("\u201c" + name + "\u201d cannot be moved to the Trash.");
    const std::string path = joined(folder, name);
    auto parent = openWithoutLinks(folder);
    if (!parent) return parent.error();
    struct stat itemInfo {};
    if (::fstatat(parent->get(), name.c_str(), &itemInfo, AT_SYMLINK_NOFOLLOW) != 0)
        return Error::fromWriting(errno, path);
    if (check) {
        if (auto refused = check(entryInfo(parent->get(), name, itemInfo))) return *refused;
    }

    auto trash = openTrashFor(path, true, home_, dataHome_, uid_, mountPointOf_);
    if (!trash) return trash.error();
    struct stat filesInfo {};
    if (::fstat(trash->files.get(), &filesInfo) != 0) return Error::fromWriting(errno, trash->items);
    if (filesInfo.st_dev != itemInfo.st_dev) return crossVolume(path);

    // Already in the Trash (this one, or the older one of the same volume): renaming it there would
    // only give it a new name. Judged on the open folders, so neither a link in the given path nor
    // an older Trash that is a link can make an ordinary folder pass for a Trash.
    if (sameFolder(parent->get(), trash->files.get())) return joined(trash->items, name);
    const Fd older = openOlderTrash(*trash, home_, uid_);
    if (sameFolder(parent->get(), older.get())) {
        const std::string olderPath = trash->top.empty() ? joined(home_, ".Trash")
                                                         : joined(joined(trash->top, ".Trashes"), std::to_string(uid_));
        return joined(olderPath, name);
    }
    // A folder that holds the Trash cannot go into it; say so plainly rather than as EINVAL.
    const auto realTrash = resolved(trash->path);
    if (realTrash && isSameOrInside(*realTrash, path))
        return Error::file(Error::fileWriteUnknown, EINVAL,
                           "\u201c" + name + "\u201d holds the Trash and cannot be moved into it.");

    const std::string recordText =
        TrashInfo::record(standardized(originalPath), trash->top, std::chrono::system_clock::now());
    const std::string key = folderKey(trash->files.get(), name);
    NameCounters& counters = nameCounters();
    // The item's own name first; once it is taken, numbers from the one remembered for this name.
    int n = 1;
    for (int attempt = 0; attempt <= maxNameAttempts; ++attempt) {
        if (attempt == 1) {
            n = std::max(2, counters.next(key));
            // The number only says where the last taken name was. When that name is free again (its
            // item left the Trash, or the Trash is a new folder in the old one's place), the search
            // starts over from 2 rather than leaving a gap.
            if (n > 2) {
                const std::string previous = candidateName(name, n - 1, maxItemNameBytes);
                struct stat st {};
                const std::string previousRecord = previous + std::string(TrashInfo::suffix);
                if (::fstatat(trash->files.get(), previous.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                    ::fstatat(trash->info.get(), previousRecord.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    n = 2;
            }
        } else if (attempt > 1) {
            ++n;
        }
        const std::string candidate = candidateName(name, n, maxItemNameBytes);
        Error error = Error::message({});
        switch (place(parent->get(), name, path, itemInfo, *trash, candidate, recordText, error)) {
        case Placement::placed:
            if (n > 1) counters.used(key, n);
            return joined(trash->items, candidate);
        case Placement::taken:
            if (n > 1) counters.used(key, n);
            continue;
        case Placement::failed: return error;
        }
    }
    return Error::file(Error::fileWriteFileExists, EEXIST,
                       "No free name was found for \u201c" + name + "\u201d in the Trash.");
}

bool Trash::isInTrashFolder(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    const std::string parent = parentOf(standardized(path));
    if (!isTrashItemFolder(parent)) return false;
    // A link that merely points into a Trash, or a ".Trash" that is a link to an ordinary folder,
    // does not make a Trash: only the real location of the parent counts. A folder in the Trash
    // that is gone is judged by where its deepest existing ancestor really is.
    return isTrashItemFolder(FileSystem::resolvingExistingAncestor(parent));
}

bool Trash::namesTrashPlace(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    return isTrashItemFolder(parentOf(standardized(path)));
}

namespace {

// The Trash folder and the record name of a trashed item at `item` (standardized) in files/.
struct RecordPlace {
    std::string trash;
    std::string recordName;
};

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether `trash` is a Trash folder of the desktop's layout itself (dataHome/Trash, {top}/.Trash-{uid}
// or {top}/.Trash/{uid}), not a folder of that name inside an item in some Trash.
bool isTrashRoot(const std::string& trash) {
    const std::string name = nameOf(trash);
    const std::string parent = parentOf(trash);
    if (name == "Trash" || isPerUserVolumeTrashName(name)) return !isTrashItemFolder(parent);
    if (allDigits(name) && nameOf(parent) == ".Trash") return !isTrashItemFolder(parentOf(parent));
    return false;
}

std::optional<RecordPlace> recordPlaceOf(const std::string& item) {
    const std::string folder = parentOf(item);
    if (nameOf(folder) != "files" || !isTrashRoot(parentOf(folder))) return std::nullopt;
    const std::string name = nameOf(item);
    if (name.empty() || name.size() + TrashInfo::suffix.size() > maxNameBytes) return std::nullopt;
    return RecordPlace{parentOf(folder), name + std::string(TrashInfo::suffix)};
}

}  // namespace

namespace {

// The contents of the small regular file `name` in the folder `folderFd`, never following a link
// and never blocking on anything but a regular file; nothing when it is larger than a record can be.
std::optional<std::string> readSmallRecord(int folderFd, const std::string& name) {
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    Fd file(fd);
    struct stat st {};
    constexpr off_t largest = 64 * 1024;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > static_cast<std::size_t>(largest)) return std::nullopt;
    }
    return text;
}

Error notInTrash(const std::string& item) {
    return Error::file(Error::fileWriteNoPermission, EPERM,
                       "\u201c" + nameOf(item) + "\u201d is not in the Trash; only items in the Trash are removed for good.");
}

// Where, in the components of a real folder, a Trash of the user begins: the Trash folder and the
// folder that holds its items (the same folder for the older layouts, which keep no records).
struct TrashLayout {
    std::size_t trashIndex = 0;
    std::size_t itemsIndex = 0;
    bool hasRecords = false;
};

bool isDataHomeTrash(const std::vector<std::string_view>& parts, std::size_t i) {
    if (i >= 2 && parts[i - 2] == ".local" && parts[i - 1] == "share") return true;
    // A home Trash in a data folder elsewhere ($XDG_DATA_HOME) has no telling shape: its real place.
    std::string prefix;
    for (std::size_t k = 0; k < i; ++k) prefix += "/" + std::string(parts[k]);
    const auto realData = resolved(Trash::dataHomeFor(Paths::home()));
    return realData && (prefix.empty() ? std::string("/") : prefix) == *realData;
}

std::optional<TrashLayout> trashLayoutOf(const std::vector<std::string_view>& parts) {
    const std::size_t n = parts.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view part = parts[i];
        if (part == ".Trash") {
            if (i + 2 < n && allDigits(std::string(parts[i + 1])) && parts[i + 2] == "files")
                return TrashLayout{i + 1, i + 2, true};
            return TrashLayout{i, i, false};
        }
        if (part == ".Trashes" && i + 1 < n && allDigits(std::string(parts[i + 1]))) return TrashLayout{i + 1, i + 1, false};
        if (isPerUserVolumeTrashName(part) && i + 1 < n && parts[i + 1] == "files") return TrashLayout{i, i + 1, true};
        if (part == "Trash" && i + 1 < n && parts[i + 1] == "files" && isDataHomeTrash(parts, i))
            return TrashLayout{i, i + 1, true};
    }
    return std::nullopt;
}

// Whether the standardized `path` names a folder a Trash is made of, by its shape: a Trash folder
// or its files/ or info/, not lying inside the items of another Trash.
bool isContainerShape(const std::string& path) {
    const auto parts = componentsOf(path);
    const std::size_t n = parts.size();
    if (n == 0) return false;
    const auto startsInsideItems = [&](std::size_t rootIndex) {
        std::string above;
        for (std::size_t k = 0; k < rootIndex; ++k) above += "/" + std::string(parts[k]);
        return !above.empty() && isTrashItemFolder(above);
    };
    // The Trash folder that ends at index `root` (inclusive), if any.
    const auto isRootAt = [&](std::size_t root) {
        const std::string_view part = parts[root];
        if (part == ".Trash" || part == ".Trashes" || isPerUserVolumeTrashName(part)) return true;
        if (root >= 1 && allDigits(std::string(part)) && (parts[root - 1] == ".Trash" || parts[root - 1] == ".Trashes"))
            return true;
        return part == "Trash" && isDataHomeTrash(parts, root);
    };
    const auto firstOfRoot = [&](std::size_t root) {
        return root >= 1 && allDigits(std::string(parts[root])) ? root - 1 : root;
    };
    const std::size_t last = n - 1;
    if (isRootAt(last)) return !startsInsideItems(firstOfRoot(last));
    if ((parts[last] == "files" || parts[last] == "info") && last >= 1 && isRootAt(last - 1) &&
        parts[last - 1] != ".Trash" && parts[last - 1] != ".Trashes")
        return !startsInsideItems(firstOfRoot(last - 1));
    return false;
}

}  // namespace

void Trash::forgetRecord(const std::string& trashedPath) {
    const std::string item = standardized(trashedPath);
    if (!isInTrashFolder(item)) return;
    const auto place = recordPlaceOf(item);
    if (!place) return;
    // The record describes the item only while nothing lies under its name.
    struct stat st {};
    if (::lstat(item.c_str(), &st) == 0 || errno != ENOENT) return;
    const auto realTrash = resolved(place->trash);
    if (!realTrash) return;
    const int trashFd = ::open(realTrash->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (trashFd < 0) return;
    Fd trash(trashFd);
    const int infoFd = ::openat(trash.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (infoFd < 0) return;
    Fd info(infoFd);
    struct stat recordInfo {};
    if (::fstatat(info.get(), place->recordName.c_str(), &recordInfo, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(recordInfo.st_mode))
        return;
    ::unlinkat(info.get(), place->recordName.c_str(), 0);
}

Expected<void> Trash::removeForGood(const std::string& path) {
    const std::string item = standardized(path);
    if (!isInTrashFolder(item)) return notInTrash(item);
    const auto realParent = resolved(parentOf(item));
    if (!realParent) return Error::fromWriting(errno, item);
    return removeForGood(*realParent, nameOf(item), {});
}

Expected<void> Trash::removeForGood(const std::string& folder, const std::string& name, const EntryCheck& check) {
    const std::string item = joined(folder, name);
    if (!isSingleName(name) || folder.empty() || folder.front() != '/') return notInTrash(item);
    // Only what lies in one of this user's Trash folders goes for good, never the folders a Trash is
    // made of.
    const auto parts = componentsOf(folder);
    const auto layout = trashLayoutOf(parts);
    if (!layout || isContainerShape(item)) return notInTrash(item);

    std::vector<struct stat> stats;
    Fd trashFolder;
    auto parent = openWithoutLinks(folder, &stats, layout->trashIndex, &trashFolder);
    if (!parent) return parent.error();
    const uid_t user = ::geteuid();
    if (stats.size() != parts.size() || stats[layout->trashIndex].st_uid != user ||
        stats[layout->itemsIndex].st_uid != user)
        return notInTrash(item);

    struct stat itemInfo {};
    if (::fstatat(parent->get(), name.c_str(), &itemInfo, AT_SYMLINK_NOFOLLOW) != 0)
        return Error::fromWriting(errno, item);
    if (check) {
        if (auto refused = check(entryInfo(parent->get(), name, itemInfo))) return *refused;
    }
    std::optional<Error> firstError;
    removeAt(parent->get(), name, item, stats.back().st_dev, firstError);
    if (firstError) return *firstError;
    // The record describes an item directly in files/; what is left of an item that did not go
    // entirely keeps it, so it stays listed.
    if (layout->hasRecords && layout->itemsIndex + 1 == parts.size() &&
        name.size() + TrashInfo::suffix.size() <= maxNameBytes) {
        struct stat gone {};
        if (::fstatat(parent->get(), name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            const int infoFd = ::openat(trashFolder.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (infoFd >= 0) {
                Fd info(infoFd);
                const std::string recordName = name + std::string(TrashInfo::suffix);
                struct stat recordInfo {};
                if (::fstatat(info.get(), recordName.c_str(), &recordInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(recordInfo.st_mode))
                    ::unlinkat(info.get(), recordName.c_str(), 0);
            }
        }
    }
    return {};
}

bool Trash::clearUserLocks(const std::string& path) {
    if (!isInTrashFolder(path)) return false;
    struct stat st {};
    const std::string item = standardized(path);
    if (::lstat(item.c_str(), &st) != 0) return false;
    bool cleared = false;
    unlockAt(item, st.st_dev, cleared);
    return cleared;
}

namespace {

// Where the open folder `fd` really is now (it may have been moved since it was opened); `fallback`
// when the system cannot tell.
std::string realPathOfOpenFolder(int fd, const std::string& fallback) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0 || buffer[0] != '/') return fallback;
    return std::string(buffer, static_cast<std::size_t>(n));
}

Error destinationChanged(const std::string& original) {
    return Error::file(Error::fileWriteUnknown, ELOOP,
                       "\u201c" + nameOf(original) +
                           "\u201d couldn\u2019t be put back because a folder on the way to its original location changed.");
}

}  // namespace

Expected<void> Trash::moveBack(const std::string& trashedPath, const std::string& originalPath,
                               const DestinationCheck& check) {
    return moveBack(trashedPath, originalPath, EntryCheck(), check);
}

Expected<void> Trash::moveBack(const std::string& trashedPath, const std::string& originalPath,
                               const EntryCheck& sourceCheck, const DestinationCheck& check) {
    if (originalPath.empty() || originalPath.front() != '/')
        return Error::message("\u201c" + originalPath + "\u201d is not an absolute path.");
    // "." and ".." would step where the text does not say; a place named so is not put back to.
    for (const auto part : componentsOf(originalPath))
        if (part == "." || part == "..") return destinationChanged(originalPath);
    const std::string original = standardized(originalPath);
    const std::string name = nameOf(original);
    if (name.empty()) return Error::fromWriting(EEXIST, original);

    // The trashed item, reached from the real place of its Trash folder without following links.
    const std::string trashed = standardized(trashedPath);
    const std::string trashedName = nameOf(trashed);
    const auto sourceFolder = resolved(parentOf(trashed));
    if (!sourceFolder || !isSingleName(trashedName)) return Error::fromWriting(ENOENT, trashed);
    if (!isTrashItemFolder(*sourceFolder)) return Error::fromWriting(ENOENT, trashed);
    auto source = openWithoutLinks(*sourceFolder);
    if (!source) return source.error();
    struct stat itemInfo {};
    if (::fstatat(source->get(), trashedName.c_str(), &itemInfo, AT_SYMLINK_NOFOLLOW) != 0)
        return Error::fromWriting(errno, trashed);
    if (sourceCheck) {
        if (auto refused = sourceCheck(entryInfo(source->get(), trashedName, itemInfo))) return *refused;
    }

    // The destination's folders, from "/" without following any link: a folder that was replaced
    // by a link since the item left stops the put-back instead of leading it elsewhere.
    const std::string parent = parentOf(original);
    const int rootFd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return Error::fromWriting(errno, original);
    Fd folder(rootFd);
    std::string reached = "/";
    bool judgedBeforeMaking = false;
    for (const auto part : componentsOf(parent)) {
        const std::string component(part);
        int fd = ::openat(folder.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (check && !judgedBeforeMaking) {
                // Nothing is made in a place that may not receive the item.
                const std::string real = realPathOfOpenFolder(folder.get(), reached);
                const std::string rest = parent.substr(reached == "/" ? 0 : reached.size());
                if (auto refused = check(joined(standardized(real + "/" + rest), name))) return *refused;
                judgedBeforeMaking = true;
            }
            if (::mkdirat(folder.get(), component.c_str(), 0777) != 0 && errno != EEXIST)
                return Error::fromWriting(errno, joined(reached, component));
            fd = ::openat(folder.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR) return destinationChanged(original);
            return Error::fromWriting(errno, joined(reached, component));
        }
        folder = Fd(fd);
        reached = joined(reached, component);
    }
    if (check) {
        if (auto refused = check(joined(realPathOfOpenFolder(folder.get(), reached), name))) return *refused;
    }

    // What arrived must be the trashed item that was checked; anything swapped in at that instant
    // goes straight back into the Trash.
    const auto arrivedAsChecked = [&]() -> Expected<void> {
        struct stat arrived {};
        if (::fstatat(folder.get(), name.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 && sameEntry(arrived, itemInfo)) {
            forgetRecord(trashedPath);
            return {};
        }
        ::renameat2(folder.get(), name.c_str(), source->get(), trashedName.c_str(), RENAME_NOREPLACE);
        return itemChanged();
    };
    if (::renameat2(source->get(), trashedName.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) == 0)
        return arrivedAsChecked();
    int number = errno;
    if (number == EINVAL || number == ENOSYS) {
        // No rename without replacing on this file system: look first. Only a put-back racing
        // with something created at the very same moment could still lose the newcomer.
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return Error::fromWriting(EEXIST, original);
        if (::renameat(source->get(), trashedName.c_str(), folder.get(), name.c_str()) == 0) return arrivedAsChecked();
        number = errno;
    }
    if (number == EXDEV)
        return Error::file(Error::fileWriteUnknown, EXDEV,
                           "\u201c" + name +
                               "\u201d couldn\u2019t be put back because its original location is on another volume.");
    return Error::fromWriting(number, number == ENOENT ? trashedPath : original);
}

std::optional<Trash::TrashedItem> Trash::inspectTrashed(const std::string& trashedPath) {
    const std::string item = standardized(trashedPath);
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) return std::nullopt;
    TrashedItem found;
    found.info = infoFrom(st);
    struct statx sx {};
    if (::statx(AT_FDCWD, item.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0 &&
        sx.stx_ino == st.st_ino) {
        char text[64];
        std::snprintf(text, sizeof text, "%lld.%09u", static_cast<long long>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec);
        found.birthTime = text;
    }
    if (const auto place = recordPlaceOf(item)) {
        const auto realTrash = resolved(place->trash);
        const int trashFd = realTrash ? ::open(realTrash->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (trashFd >= 0) {
            Fd trash(trashFd);
            const int infoFd = ::openat(trash.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (infoFd >= 0) {
                Fd info(infoFd);
                if (auto text = readSmallRecord(info.get(), place->recordName)) {
                    if (auto parsed = TrashInfo::parse(*text)) {
                        // A volume Trash records paths relative to the volume's top folder.
                        std::string path = parsed->path;
                        if (!path.empty() && path.front() != '/') {
                            const std::string trashName = nameOf(place->trash);
                            const std::string top = allDigits(trashName) ? parentOf(parentOf(place->trash))
                                                                          : parentOf(place->trash);
                            path = joined(top, path);
                        }
                        found.recordPath = path;
                        if (!parsed->deletionDate.empty()) found.deletionDate = parsed->deletionDate;
                    }
                }
            }
        }
    }
    return found;
}

bool Trash::isContainer(const std::string& path) const {
    if (path.empty() || path.front() != '/') return false;
    const std::string text = standardized(path);
    const std::string trash = standardized(homeTrash());
    const std::vector<std::string> own = {trash, joined(trash, "files"), joined(trash, "info"),
                                          joined(standardized(home_), ".Trash")};
    const auto isOwn = [&](const std::string& candidate, bool real) {
        for (const auto& folder : own)
            if (candidate == (real ? FileSystem::resolvingExistingAncestor(folder) : folder)) return true;
        return false;
    };
    if (isOwn(text, false) || isContainerShape(text)) return true;
    const std::string real = FileSystem::resolvingExistingAncestor(text);
    return real != text && (isOwn(real, true) || isContainerShape(real));
}

unsigned Trash::currentUserID() { return static_cast<unsigned>(::geteuid()); }

std::optional<std::uint64_t> Trash::fileNumber(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_ino);
}

std::optional<std::string> Trash::mountPointOf(const std::string& path) {
    // Walking up while the device stays the same finds the top of the volume. A bind mount of a
    // folder of the same device is not seen as a boundary; a move across it fails with EXDEV and
    // is reported as a failure, which is safe.
    const auto parent = resolved(parentOf(path));
    if (!parent) return std::nullopt;
    struct stat info {};
    if (::stat(parent->c_str(), &info) != 0) return std::nullopt;
    std::string current = *parent;
    while (current != "/") {
        const std::string up = parentOf(current);
        struct stat upInfo {};
        if (::stat(up.c_str(), &upInfo) != 0 || upInfo.st_dev != info.st_dev) break;
        current = up;
    }
    return current;
}

std::string Trash::candidateName(const std::string& name, int n, std::size_t maxBytes) {
    if (n <= 1 && name.size() <= maxBytes) return name;
    std::string suffix;
    if (n > 1) suffix = " " + std::to_string(n);
    std::string stem = name;
    std::string extension;
    const auto dot = name.find_last_of('.');
    // A leading dot marks a hidden name, not an extension; an extension too long to keep whole is
    // treated as part of the name.
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
        name.size() - dot + suffix.size() < maxBytes) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::size_t room = maxBytes > suffix.size() + extension.size() ? maxBytes - suffix.size() - extension.size() : 0;
    if (stem.size() > room) {
        std::size_t cut = room;
        // Never cut a UTF-8 sequence in half.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + suffix + extension;
}

}  // namespace vantrel
