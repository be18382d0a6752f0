#include "core/SecureMove.hpp"

#include <chrono>
#include <vector>

#include "platform/FileSystem.hpp"
#include "platform/Trash.hpp"
#include "platform/TrashInfo.hpp"

namespace vantrel {

namespace {

Error failure(std::string reason) { return Error(SecureMove::errorDomain, 1, std::move(reason)); }

// An absurd number of taken names ends the search for a free one.
constexpr int maxNameAttempts = 100000;

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

SecureMove::Identity identityOf(uint64_t device, uint64_t inode) {
    // The record keeps the device as a signed 32-bit number; both sides of every comparison are
    // narrowed the same way, and the inode must match as well.
    return SecureMove::Identity{static_cast<int32_t>(static_cast<uint32_t>(device)), inode};
}

}  // namespace

std::optional<SecureMove::Identity> SecureMove::identity(const std::string& path) {
    auto info = FileSystem::status(path);
    if (!info) return std::nullopt;
    return identityOf(info->device, info->inode);
}

Expected<FolderHandle> SecureMove::openDirectoryNoFollow(const std::string& path) {
    auto root = FolderHandle::openRoot();
    if (!root) return failure("Couldn't open /.");
    FolderHandle current = std::move(*root);
    for (const auto& component : components(path)) {
        // "." and ".." would step sideways or up without being a folder of the path as written.
        if (component == "." || component == "..") return failure(component + " is not a real folder.");
        auto next = current.openChildFolder(component);
        if (!next) return failure(component + " is not a real folder.");
        current = std::move(*next);  // the previous folder is closed here
    }
    return current;
}

Expected<void> SecureMove::move(const std::string& source, const std::string& toDirectory, const std::string& name,
                                const Identity& expecting) {
    // Only absolute paths name one place; a relative one would be taken from "/" by the walk below.
    if (source.empty() || source[0] != '/') return failure("Invalid name.");
    const size_t slash = source.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash);
    const std::string last = slash == std::string::npos ? source : source.substr(slash + 1);
    auto invalid = [](const std::string& n) { return n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos; };
    if (invalid(last) || invalid(name) || name.find('\0') != std::string::npos) return failure("Invalid name.");

    auto from = openDirectoryNoFollow(folder);
    if (!from) return from.error();
    auto to = openDirectoryNoFollow(toDirectory);
    if (!to) return to.error();

    auto item = from->status(last);
    if (!item) return failure("No longer exists.");
    if (!(identityOf(item->device, item->inode) == expecting)) return failure("The item changed after it was checked.");

    if (to->status(name)) return failure("An item with that name is already in the Trash.");

    // One rename between the two open folders; it never replaces anything that appeared under the
    // name in the meantime.
    auto renamed = from->renameEntry(last, *to, name);
    if (!renamed) {
        return failure(renamed.error().description);
    }
    return {};
}


Expected<SecureMove::UserTrash> SecureMove::openUserTrash(const std::string& path, uint32_t ownerID, uint32_t groupID) {
    if (path.empty() || path[0] != '/') return failure("Invalid name.");
    auto trash = openDirectoryNoFollow(path);
    if (!trash) return trash.error();
    auto own = trash->ownStatus();
    if (!own || own->ownerID != ownerID) return failure("The Trash belongs to another user.");
    auto files = trash->openOrMakeChildFolder("files", 0700, ownerID, groupID);
    if (!files) return failure("files is not a real folder.");
    auto info = trash->openOrMakeChildFolder("info", 0700, ownerID, groupID);
    if (!info) return failure("info is not a real folder.");
    for (const auto* part : {&*files, &*info}) {
        auto status = part->ownStatus();
        if (!status || status->ownerID != ownerID) return failure("The Trash belongs to another user.");
    }
    return UserTrash{path, std::move(*files), std::move(*info), ownerID, groupID};
}

Expected<std::string> SecureMove::moveToTrash(const std::string& source, const UserTrash& trash,
                                              const Identity& expecting) {
    if (source.empty() || source[0] != '/') return failure("Invalid name.");
    const size_t slash = source.rfind('/');
    const std::string folder = source.substr(0, slash);
    const std::string last = source.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return failure("Invalid name.");

    auto from = openDirectoryNoFollow(folder);
    if (!from) return from.error();
    auto item = from->status(last);
    if (!item) return failure("No longer exists.");
    if (!(identityOf(item->device, item->inode) == expecting)) return failure("The item changed after it was checked.");

    const std::string record = TrashInfo::record(source, {}, std::chrono::system_clock::now());
    const std::size_t maxName = 255 - TrashInfo::suffix.size();
    for (int n = 1; n <= maxNameAttempts; ++n) {
        const std::string name = Trash::candidateName(last, n, maxName);
        const std::string recordName = name + std::string(TrashInfo::suffix);
        auto claimed = trash.info.createFile(recordName, record, 0600, trash.ownerID, trash.groupID);
        if (!claimed) {
            if (claimed.error().posixNumber() == EEXIST) continue;
            return failure(claimed.error().description);
        }
        auto renamed = from->renameEntry(last, trash.files, name);
        if (renamed) return trash.path + "/files/" + name;
        (void)trash.info.removeFile(recordName);
        // An item without a record holds the name: leave it and try the next one.
        if (renamed.error().posixNumber() == EEXIST) continue;
        return failure(renamed.error().description);
    }
    return failure("An item with that name is already in the Trash.");
}

}  // namespace vantrel
