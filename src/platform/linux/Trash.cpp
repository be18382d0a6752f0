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
Placement place(const std::string& path, const struct stat& itemInfo, OpenedTrash& trash, const std::string& candidate,
                const std::string& recordText, Error& error) {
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

    if (::renameat2(AT_FDCWD, path.c_str(), trash.files.get(), candidate.c_str(), RENAME_NOREPLACE) == 0)
        return Placement::placed;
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
        if (::renameat(AT_FDCWD, path.c_str(), trash.files.get(), candidate.c_str()) == 0) return Placement::placed;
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

    auto trash = openTrashFor(path, true, home_, dataHome_, uid_, mountPointOf_);
    if (!trash) return trash.error();

    const auto realParent = resolved(parentOf(path));
    const auto realTrash = resolved(trash->path);
    // Already in the Trash (this one, or the older one of the same volume): renaming it there would
    // only give it a new name. Its place in the Trash is reported, whatever links the given path
    // went through.
    const std::string olderTrash = trash->top.empty() ? joined(home_, ".Trash")
                                                      : joined(joined(trash->top, ".Trashes"), std::to_string(uid_));
    for (const auto& folder : {trash->items, olderTrash}) {
        const auto real = resolved(folder);
        if (realParent && real && *realParent == *real) return joined(folder, name);
    }
    // A folder that holds the Trash cannot go into it; say so plainly rather than as EINVAL.
    if (realParent && realTrash && isSameOrInside(*realTrash, joined(*realParent, name)))
        return Error::file(Error::fileWriteUnknown, EINVAL,
                           "\u201c" + name + "\u201d holds the Trash and cannot be moved into it.");

    // The record names where the item was, as the caller named it (the place it goes back to).
    const std::string recordText = TrashInfo::record(standardized(path), trash->top, std::chrono::system_clock::now());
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
        switch (place(path, itemInfo, *trash, candidate, recordText, error)) {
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
    if (!isInTrashFolder(item))
        return Error::file(Error::fileWriteNoPermission, EPERM,
                           "\u201c" + nameOf(item) + "\u201d is not in the Trash; only items in the Trash are removed for good.");
    const auto realParent = resolved(parentOf(item));
    if (!realParent) return Error::fromWriting(errno, item);
    const int parentFd = ::open(realParent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return Error::fromWriting(errno, item);
    Fd parent(parentFd);
    struct stat parentInfo {};
    if (::fstat(parent.get(), &parentInfo) != 0) return Error::fromWriting(errno, item);
    std::optional<Error> firstError;
    removeAt(parent.get(), nameOf(item), item, parentInfo.st_dev, firstError);
    if (firstError) return *firstError;
    // What is left of an item that did not go entirely keeps its record, so it stays listed.
    forgetRecord(item);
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
    if (originalPath.empty() || originalPath.front() != '/')
        return Error::message("\u201c" + originalPath + "\u201d is not an absolute path.");
    const std::string original = standardized(originalPath);
    const std::string name = nameOf(original);
    if (name.empty()) return Error::fromWriting(EEXIST, original);

    // The parent as the kernel would reach it now; from here on no link is followed, so what is
    // judged is where the item lands.
    const std::string realParent = FileSystem::resolvingExistingAncestor(parentOf(original));
    const int rootFd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return Error::fromWriting(errno, original);
    Fd folder(rootFd);
    std::string reached = "/";
    bool judgedBeforeMaking = false;
    for (const auto part : componentsOf(realParent)) {
        const std::string component(part);
        int fd = ::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (check && !judgedBeforeMaking) {
                // Nothing is made in a place that may not receive the item.
                const std::string real = realPathOfOpenFolder(folder.get(), reached);
                const std::string rest = realParent.substr(reached == "/" ? 0 : reached.size());
                if (auto refused = check(joined(standardized(real + "/" + rest), name))) return *refused;
                judgedBeforeMaking = true;
            }
            if (::mkdirat(folder.get(), component.c_str(), 0777) != 0 && errno != EEXIST)
                return Error::fromWriting(errno, joined(reached, component));
            fd = ::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

    if (::renameat2(AT_FDCWD, trashedPath.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) == 0) {
        forgetRecord(trashedPath);
        return {};
    }
    int number = errno;
    if (number == EINVAL || number == ENOSYS) {
        // No rename without replacing on this file system: look first. Only a put-back racing
        // with something created at the very same moment could still lose the newcomer.
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return Error::fromWriting(EEXIST, original);
        if (::renameat(AT_FDCWD, trashedPath.c_str(), folder.get(), name.c_str()) == 0) {
            forgetRecord(trashedPath);
            return {};
        }
        number = errno;
    }
    if (number == EXDEV)
        return Error::file(Error::fileWriteUnknown, EXDEV,
                           "\u201c" + name +
                               "\u201d couldn\u2019t be put back because its original location is on another volume.");
    return Error::fromWriting(number, number == ENOENT ? trashedPath : original);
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
