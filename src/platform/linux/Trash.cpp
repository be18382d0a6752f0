#include "platform/Trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"

namespace vantrel {

namespace {

// Longest file name most Linux file systems accept, in bytes.
constexpr std::size_t maxNameBytes = 255;
// How many "name N.ext" forms are tried before a move gives up.
constexpr int maxNameAttempts = 10000;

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

bool hasTrashComponent(const std::string& path) {
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string_view part(path.data() + i, j - i);
        if (part == ".Trash" || part == ".Trashes") return true;
        i = j + 1;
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

struct OpenedTrash {
    std::string path;
    Fd fd;
};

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

}  // namespace

Trash::Trash() : Trash(Paths::home(), static_cast<unsigned>(::geteuid())) {}

Trash::Trash(std::string home, unsigned uid, MountPointFinder mountPointOf)
    : home_(trimmed(std::move(home))), uid_(uid), mountPointOf_(std::move(mountPointOf)) {
    if (!mountPointOf_) mountPointOf_ = [](const std::string& path) { return Trash::mountPointOf(path); };
}

namespace {

Expected<OpenedTrash> openTrashFor(const std::string& itemPath, bool create, const std::string& home, unsigned uid,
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
    const bool onHomeVolume = homeInfo.st_dev == parentInfo.st_dev;
    OpenedTrash trash;
    if (onHomeVolume) {
        trash.path = joined(home, ".Trash");
        auto folder = openTrashFolder(AT_FDCWD, trash.path, trash.path, create, 0700);
        if (!folder) return folder.error();
        trash.fd = std::move(folder.value());
    } else {
        const auto mountPoint = mountPointOf(itemPath);
        if (!mountPoint)
            return Error::file(Error::fileWriteUnknown, ENOENT,
                               "The volume of \u201c" + nameOf(itemPath) + "\u201d could not be found.");
        const std::string shared = joined(*mountPoint, ".Trashes");
        // The shared folder is a drop box: everyone may add a folder of their own, nobody may list it.
        auto sharedFolder = openTrashFolder(AT_FDCWD, shared, shared, create, 01733);
        if (!sharedFolder) return sharedFolder.error();
        trash.path = joined(shared, std::to_string(uid));
        auto folder = openTrashFolder(sharedFolder->get(), std::to_string(uid), trash.path, create, 0700);
        if (!folder) return folder.error();
        trash.fd = std::move(folder.value());
        struct stat info {};
        if (::fstat(trash.fd.get(), &info) != 0) return Error::fromWriting(errno, trash.path);
        // Someone else's folder on a shared volume must never receive this user's items.
        if (info.st_uid != uid)
            return Error::file(Error::fileWriteNoPermission, EACCES,
                               "The Trash folder \u201c" + trash.path + "\u201d belongs to another user.");
    }
    struct stat trashInfo {};
    if (::fstat(trash.fd.get(), &trashInfo) != 0) return Error::fromWriting(errno, trash.path);
    if (trashInfo.st_dev != parentInfo.st_dev) return crossVolume(itemPath);
    return trash;
}

}  // namespace

Expected<std::string> Trash::folderFor(const std::string& itemPath, bool create) const {
    auto trash = openTrashFor(itemPath, create, home_, uid_, mountPointOf_);
    if (!trash) return trash.error();
    return trash->path;
}

Expected<std::string> Trash::moveToTrash(const std::string& itemPath) const {
    const std::string path = trimmed(itemPath);
    const std::string name = nameOf(path);
    if (name.empty() || name == "." || name == "..")
        return Error::message("\u201c" + itemPath + "\u201d cannot be moved to the Trash.");
    struct stat itemInfo {};
    if (::lstat(path.c_str(), &itemInfo) != 0) return Error::fromWriting(errno, path);

    auto trash = openTrashFor(path, true, home_, uid_, mountPointOf_);
    if (!trash) return trash.error();

    // A folder that holds the Trash cannot go into it; say so plainly rather than as EINVAL.
    const auto realParent = resolved(parentOf(path));
    const auto realTrash = resolved(trash->path);
    // Already in the Trash: renaming it there would only give it a new name. Its place in the
    // Trash is reported, whatever links the given path went through.
    if (realParent && realTrash && *realParent == *realTrash) return joined(trash->path, name);
    if (realParent && realTrash && isSameOrInside(*realTrash, joined(*realParent, name)))
        return Error::file(Error::fileWriteUnknown, EINVAL,
                           "\u201c" + name + "\u201d holds the Trash and cannot be moved into it.");

    for (int n = 1; n <= maxNameAttempts; ++n) {
        const std::string candidate = candidateName(name, n);
        if (::renameat2(AT_FDCWD, path.c_str(), trash->fd.get(), candidate.c_str(), RENAME_NOREPLACE) == 0)
            return joined(trash->path, candidate);
        int number = errno;
        if (number == EEXIST) continue;
        if (number == EINVAL || number == ENOSYS) {
            // This file system cannot rename without replacing. Claim the name with an empty
            // placeholder of the same kind first (exclusive create), then rename over it: the
            // rename can then only replace our own placeholder, never an item already in the Trash.
            const bool isFolder = S_ISDIR(itemInfo.st_mode);
            if (isFolder) {
                if (::mkdirat(trash->fd.get(), candidate.c_str(), 0700) != 0) {
                    if (errno == EEXIST) continue;
                    return Error::fromWriting(errno, path);
                }
            } else {
                const int fd = ::openat(trash->fd.get(), candidate.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0) {
                    if (errno == EEXIST) continue;
                    return Error::fromWriting(errno, path);
                }
                ::close(fd);
            }
            if (::renameat(AT_FDCWD, path.c_str(), trash->fd.get(), candidate.c_str()) == 0)
                return joined(trash->path, candidate);
            number = errno;
            // The placeholder is ours and empty, and it lies in the Trash.
            ::unlinkat(trash->fd.get(), candidate.c_str(), isFolder ? AT_REMOVEDIR : 0);
        }
        if (number == EXDEV) return crossVolume(path);
        return Error::fromWriting(number, path);
    }
    return Error::file(Error::fileWriteFileExists, EEXIST,
                       "No free name was found for \u201c" + name + "\u201d in the Trash.");
}

bool Trash::isInTrashFolder(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    const std::string parent = parentOf(standardized(path));
    if (!hasTrashComponent(parent)) return false;
    // A link that merely points into a Trash, or a ".Trash" that is a link to an ordinary folder,
    // does not make a Trash: only the real location of the parent counts.
    const auto real = resolved(parent);
    return real && hasTrashComponent(*real);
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

Expected<void> makeFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return Error::fromWriting(ENOTDIR, path);
    }
    if (errno != ENOENT) return Error::fromWriting(errno, path);
    const std::string parent = parentOf(path);
    if (parent != path) {
        auto made = makeFolders(parent);
        if (!made) return made;
    }
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return Error::fromWriting(errno, path);
    return {};
}

}  // namespace

Expected<void> Trash::moveBack(const std::string& trashedPath, const std::string& originalPath) {
    if (originalPath.empty() || originalPath.front() != '/')
        return Error::message("\u201c" + originalPath + "\u201d is not an absolute path.");
    const std::string original = trimmed(originalPath);
    auto folders = makeFolders(parentOf(original));
    if (!folders) return folders;
    if (::renameat2(AT_FDCWD, trashedPath.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) == 0) return {};
    int number = errno;
    if (number == EINVAL || number == ENOSYS) {
        // No rename without replacing on this file system: look first. Only a put-back racing
        // with something created at the very same moment could still lose the newcomer.
        struct stat st {};
        if (::lstat(original.c_str(), &st) == 0) return Error::fromWriting(EEXIST, original);
        if (::rename(trashedPath.c_str(), original.c_str()) == 0) return {};
        number = errno;
    }
    if (number == EXDEV)
        return Error::file(Error::fileWriteUnknown, EXDEV,
                           "\u201c" + nameOf(original) +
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

std::string Trash::candidateName(const std::string& name, int n) {
    if (n <= 1) return name;
    std::string suffix(1, ' ');
    suffix += std::to_string(n);
    std::string stem = name;
    std::string extension;
    const auto dot = name.find_last_of('.');
    // A leading dot marks a hidden name, not an extension; an extension too long to keep whole is
    // treated as part of the name.
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
        name.size() - dot + suffix.size() < maxNameBytes) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::size_t room = maxNameBytes - suffix.size() - extension.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        // Never cut a UTF-8 sequence in half.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + suffix + extension;
}

}  // namespace vantrel
