#pragma once
// Builds fixture trees in temporary folders: folders, files of a given size, sparse files, links,
// pipes. Temporary folders are world-searchable (0755) so that an unprivileged child process
// (support/Unprivileged.hpp) can reach what a test puts there, and are removed with everything in
// them when the TemporaryFolder goes away (permissions and the immutable flag are lifted first).

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::test {

class TemporaryFolder {
public:
    // A new folder under $TMPDIR (or /tmp) whose name starts with `prefix`.
    explicit TemporaryFolder(std::string_view prefix = "vantrel-test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(std::string_view relative) const;

private:
    std::string path_;
};

// Removes a fixture tree whatever it holds: folders without permissions are opened up and immutable
// items unlocked before removal. For a test's own temporary fixtures only.
void removeFixtureTree(const std::string& path);

// Creates items below a root folder; relative paths may contain "/" and missing parent folders are
// created (0755). Every function returns the full path it made and aborts the test program with a
// message when the item cannot be made (a fixture that silently failed would test nothing).
class TreeBuilder {
public:
    explicit TreeBuilder(std::string root) : root_(std::move(root)) {}
    const std::string& root() const { return root_; }
    std::string path(std::string_view relative) const;

    std::string folder(std::string_view relative, uint32_t mode = 0755);
    std::string file(std::string_view relative, std::string_view content = {}, uint32_t mode = 0644);
    // A file of `bytes` non-zero bytes (every block is really allocated).
    std::string fileOfSize(std::string_view relative, int64_t bytes);
    // A file whose logical length is `bytes` but that allocates (almost) nothing.
    std::string sparseFile(std::string_view relative, int64_t bytes);
    std::string symlink(std::string_view relative, std::string_view target);
    std::string hardLink(std::string_view relative, std::string_view existingRelative);
    std::string fifo(std::string_view relative);
    void chmod(std::string_view relative, uint32_t mode);
    void chown(std::string_view relative, uint32_t userID, uint32_t groupID);

private:
    void makeParents(const std::string& full);
    std::string root_;
};

// Sum of st_blocks * 512 over the regular files below `root`, measured by find(1) as an
// independent reference: `find ROOT -type f -printf '%b\n'` (it neither follows links nor counts
// folders). Returns -1 when find could not be run.
int64_t findAllocatedBytesOfRegularFiles(const std::string& root, bool stayOnOneVolume = false);

}  // namespace vantrel::test
