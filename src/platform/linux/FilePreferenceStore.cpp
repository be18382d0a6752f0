#include "platform/linux/FilePreferenceStore.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

namespace vantrel {

namespace {

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Creates `folder` and any missing parent; new folders are private to the user, as the system's
// preferences folder is.
Expected<void> makeFolders(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return Error::fromWriting(ENOTDIR, folder);
    }
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return Error::fromWriting(errno, prefix);
        if (slash == std::string::npos) break;
    }
    return {};
}

// Renames `from` to `to` unless `to` exists; EEXIST when it does.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without that flag: a hard link fails when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

void logWriteFailure(const std::string& domain, const Error& error) {
    LogRecord record;
    record.level = LogLevel::error;
    record.subsystem = "com.quillmere.Vantrel";
    record.category = "app";
    record.parts = {{"Could not save the preferences of " + domain + ": " + error.description, false}};
    writeLog(record);
}

}  // namespace

bool FilePreferenceStore::isValidDomain(std::string_view domain) { return isPlainName(domain); }

FilePreferenceStore::FilePreferenceStore(std::string domain) : domain_(std::move(domain)) {}

FilePreferenceStore::FilePreferenceStore(std::string domain, std::string preferencesFolder, std::string managedRoot,
                                         std::optional<std::string> userName)
    : domain_(std::move(domain)) {
    setPaths(std::move(preferencesFolder), std::nullopt, {managedRoot}, userName);
}

FilePreferenceStore::FilePreferenceStore(std::string domain, std::string preferencesFolder,
                                         std::optional<std::string> legacyPreferencesFolder,
                                         std::vector<std::string> managedRoots, std::optional<std::string> userName)
    : domain_(std::move(domain)) {
    setPaths(std::move(preferencesFolder), legacyPreferencesFolder, managedRoots, userName);
}

void FilePreferenceStore::resolve() const {
    if (!userFile_.path.empty()) return;  // set already
    setPaths(Paths::ownSettingsFolder(), Paths::legacyOwnSettingsFolder(),
             {Paths::managedSettingsFolder, Paths::legacyManagedSettingsFolder}, Paths::userName());
}

void FilePreferenceStore::setPaths(std::string preferencesFolder,
                                   const std::optional<std::string>& legacyPreferencesFolder,
                                   const std::vector<std::string>& managedRoots,
                                   const std::optional<std::string>& userName) const {
    preferencesFolder_ = std::move(preferencesFolder);
    const std::string fileName = domain_ + ".plist";
    userFile_.path = preferencesFolder_ + "/" + fileName;
    if (legacyPreferencesFolder && *legacyPreferencesFolder != preferencesFolder_)
        legacyUserFile_.emplace(*legacyPreferencesFolder + "/" + fileName);
    managedFiles_.clear();
    // Only a plain account name picks a subfolder; anything else could point outside the managed folder.
    if (userName && isPlainName(*userName)) {
        for (const auto& root : managedRoots) managedFiles_.emplace_back(root + "/" + *userName + "/" + fileName);
    }
    for (const auto& root : managedRoots) managedFiles_.emplace_back(root + "/" + fileName);
}

FilePreferenceStore::CachedFile& FilePreferenceStore::currentUserFile() const {
    refresh(userFile_);
    if (!legacyUserFile_ || userFile_.identity.exists) return userFile_;
    refresh(*legacyUserFile_);
    return legacyUserFile_->identity.exists ? *legacyUserFile_ : userFile_;
}

std::string FilePreferenceStore::filePath() const {
    std::lock_guard guard(lock_);
    resolve();
    return userFile_.path;
}

FilePreferenceStore::Identity FilePreferenceStore::identityOf(const std::string& path) {
    struct stat info {};
    Identity id;
    if (::stat(path.c_str(), &info) != 0) return id;
    id.exists = true;
    id.device = static_cast<uint64_t>(info.st_dev);
    id.inode = static_cast<uint64_t>(info.st_ino);
    id.size = static_cast<int64_t>(info.st_size);
    id.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return id;
}

void FilePreferenceStore::refresh(CachedFile& file) {
    const Identity now = identityOf(file.path);
    if (file.loaded && now == file.identity) return;
    file.loaded = true;
    file.identity = now;
    file.values.clear();
    file.unusable = false;
    if (!now.exists) return;
    auto contents = plist::readFile(file.path);
    if (!contents) {
        // Gone between the two looks: simply absent.
        if (contents.error().posixNumber() == ENOENT) {
            file.identity = Identity{};
            return;
        }
        file.unusable = true;
        return;
    }
    if (auto* dict = contents->asDictionary()) {
        file.values = std::move(*dict);
    } else {
        file.unusable = true;
    }
}

const plist::Value* FilePreferenceStore::forcedValue(std::string_view key) const {
    resolve();
    // The user's own managed file wins over the computer-wide one for the same key.
    for (auto& file : managedFiles_) {
        refresh(file);
        if (auto it = file.values.find(std::string(key)); it != file.values.end()) return &it->second;
    }
    return nullptr;
}

std::optional<plist::Value> FilePreferenceStore::value(std::string_view key) const {
    std::lock_guard guard(lock_);
    if (const plist::Value* forced = forcedValue(key)) return *forced;
    const CachedFile& file = currentUserFile();
    if (auto it = file.values.find(std::string(key)); it != file.values.end()) return it->second;
    return std::nullopt;
}

bool FilePreferenceStore::isForced(std::string_view key) const {
    std::lock_guard guard(lock_);
    return forcedValue(key) != nullptr;
}

void FilePreferenceStore::set(std::string_view key, std::optional<plist::Value> value) {
    if (auto written = write(key, std::move(value)); !written) logWriteFailure(domain_, written.error());
}

Expected<void> FilePreferenceStore::keepUnusableFile() {
    std::string kept = userFile_.path + ".corrupt";
    // An earlier unusable file may already be kept; it is not overwritten.
    for (int n = 2; n <= 1000; ++n) {
        const int result = renameWithoutReplacing(userFile_.path, kept);
        if (result == 0) return {};
        if (result == ENOENT) return {};  // gone meanwhile: nothing left to keep
        if (result != EEXIST) return Error::fromWriting(result, kept);
        kept = userFile_.path + ".corrupt." + std::to_string(n);
    }
    return Error::fromWriting(EEXIST, kept);
}

Expected<void> FilePreferenceStore::takeOverLegacyFile() {
    if (!legacyUserFile_) return {};
    refresh(userFile_);
    if (userFile_.identity.exists) return {};
    refresh(*legacyUserFile_);
    // An unreadable older file stays where it is, untouched; the new file starts empty.
    if (!legacyUserFile_->identity.exists || legacyUserFile_->unusable) return {};
    if (auto made = makeFolders(preferencesFolder_); !made) return made;
    if (const int result = renameWithoutReplacing(legacyUserFile_->path, userFile_.path);
        result != 0 && result != ENOENT && result != EEXIST) {
        // Another file system: the values go over through the new file, written whole, and the
        // older file is removed only after that.
        auto xml = plist::writeXML(plist::Value(legacyUserFile_->values));
        if (!xml) return xml.error();
        if (auto written = writeFileAtomically(userFile_.path, *xml, 0600); !written) return written;
        ::unlink(legacyUserFile_->path.c_str());
    }
    legacyUserFile_->loaded = false;
    userFile_.loaded = false;
    return {};
}

Expected<void> FilePreferenceStore::write(std::string_view key, std::optional<plist::Value> value) {
    std::lock_guard guard(lock_);
    resolve();
    // The first write moves the file an earlier version kept at the older place.
    if (auto taken = takeOverLegacyFile(); !taken) return taken;
    // Start from what is on disk now, so keys written by another process since the last read survive.
    refresh(userFile_);
    plist::Dictionary updated = userFile_.values;
    if (value) {
        updated.insert_or_assign(std::string(key), std::move(*value));
    } else if (updated.erase(std::string(key)) == 0) {
        return {};  // nothing to remove
    }

    auto xml = plist::writeXML(plist::Value(updated));
    if (!xml) return xml.error();
    if (auto made = makeFolders(preferencesFolder_); !made) return made;
    if (userFile_.unusable) {
        if (auto kept = keepUnusableFile(); !kept) return kept;
    }
    if (auto written = writeFileAtomically(userFile_.path, *xml, 0600); !written) return written;

    userFile_.values = std::move(updated);
    userFile_.unusable = false;
    userFile_.identity = identityOf(userFile_.path);
    userFile_.loaded = true;
    return {};
}

std::shared_ptr<PreferenceStore> PreferenceStore::suite(const std::string& domain) {
    if (!FilePreferenceStore::isValidDomain(domain)) return nullptr;
    return std::make_shared<FilePreferenceStore>(domain);
}

std::shared_ptr<PreferenceStore> PreferenceStore::standard() {
    // A program's own domain is its name, as for any command-line tool on the system.
    std::string name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    if (!FilePreferenceStore::isValidDomain(name)) name = "vantrel";
    return std::make_shared<FilePreferenceStore>(name);
}

}  // namespace vantrel
