#pragma once
// The preference store of one domain, kept in property-list files:
//   {preferences folder}/{domain}.plist            the user's values (XML or binary read, XML written)
//   {managed root}/{domain}.plist                  values an administrator forces for every user
//   {managed root}/{user name}/{domain}.plist      values forced for this user (win over the above)
// On Linux the preferences folder is $XDG_CONFIG_HOME/vantrel and the managed root /etc/vantrel.
// Earlier versions used home/Library/Preferences and "/Library/Managed Preferences": the user's
// file there is read while the new folder has none, and the first write moves it over; the older
// managed root is still read when present, after the new one (a user's file of either root wins
// over both computer-wide files). Forced values win over the user's. Every read checks whether a file changed (modification time,
// size, file number) and re-reads it, so changes by another process are seen on the next read.
// Writes replace the user's file atomically and keep the keys they do not touch. A file that cannot
// be read or parsed reads as empty; before a write replaces it, it is kept beside it as
// {domain}.plist.corrupt so nothing is lost. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PreferenceStore.hpp"

namespace vantrel {

class FilePreferenceStore final : public PreferenceStore {
public:
    // The current user's store of `domain`: Paths::ownSettingsFolder() (with the older
    // Paths::legacyOwnSettingsFolder()), the system's managed folders (Paths::managedSettingsFolder,
    // then Paths::legacyManagedSettingsFolder; fixed, because whoever could move them could write
    // their own "administrator" policy), and the account name of the real user id. Nothing is
    // looked up until the store is first used, so a command that reads no setting pays nothing.
    explicit FilePreferenceStore(std::string domain);
    // Everything injected, for tests and tools that work on another home: no older folder.
    FilePreferenceStore(std::string domain, std::string preferencesFolder, std::string managedRoot,
                        std::optional<std::string> userName);
    // With the older preferences folder whose file is read until the first write moves it, and
    // managed roots in order of precedence.
    FilePreferenceStore(std::string domain, std::string preferencesFolder,
                        std::optional<std::string> legacyPreferencesFolder, std::vector<std::string> managedRoots,
                        std::optional<std::string> userName);

    std::optional<plist::Value> value(std::string_view key) const override;
    void set(std::string_view key, std::optional<plist::Value> value) override;
    bool isForced(std::string_view key) const override;

    // Like `set`, but says why a write failed (the preferences folder cannot be made, the disk is full…).
    Expected<void> write(std::string_view key, std::optional<plist::Value> value);

    const std::string& domain() const { return domain_; }
    // The user's file of this domain (where it is written).
    std::string filePath() const;

    // Whether `domain` can name a preference file: not empty, no "/", not "." or "..", no NUL.
    static bool isValidDomain(std::string_view domain);

private:
    struct Identity {
        bool exists = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };

    // One file and what was last read from it.
    struct CachedFile {
        explicit CachedFile(std::string path = {}) : path(std::move(path)) {}
        std::string path;
        bool loaded = false;
        Identity identity;
        plist::Dictionary values;
        // The file exists but could not be read or is not a property-list dictionary.
        bool unusable = false;
    };

    // Re-reads `file` when it changed since the last read. Caller holds lock_.
    static void refresh(CachedFile& file);
    static Identity identityOf(const std::string& path);
    // The forced value under `key`, if any. Caller holds lock_.
    const plist::Value* forcedValue(std::string_view key) const;
    // Moves an unusable user file aside before it is replaced. Caller holds lock_.
    Expected<void> keepUnusableFile();
    // Sets the file paths from the current user's folders and name on first use. Caller holds lock_.
    void resolve() const;
    void setPaths(std::string preferencesFolder, const std::optional<std::string>& legacyPreferencesFolder,
                  const std::vector<std::string>& managedRoots, const std::optional<std::string>& userName) const;
    // The user's file that holds the values: the new one, or the older one while only it exists.
    // Caller holds lock_.
    CachedFile& currentUserFile() const;
    // Moves the older user file to the new place before the first write. Caller holds lock_.
    Expected<void> takeOverLegacyFile();

    std::string domain_;
    mutable std::string preferencesFolder_;
    mutable std::mutex lock_;
    mutable CachedFile userFile_;
    mutable std::optional<CachedFile> legacyUserFile_;
    // In order of precedence: every root's file for this user, then every root's computer-wide file.
    mutable std::vector<CachedFile> managedFiles_;
};

}  // namespace vantrel
