#pragma once
// A safe file deleter wired to a temporary world: a home folder with its own Trash, a data folder
// for candidates, an exclusion list the test can change at any moment, and an operation log of its
// own. Also snapshots of folder trees (kind, file number, mode and content of every entry) so that
// tests can prove nothing was lost or changed.
//
//   test::DeleterFixture f;
//   auto file = f.data.file("Caches/app/blob", "x");
//   auto plan = f.deleter.preview({file}, SafeFileDeleter::Category::cache);
//   auto result = f.deleter.execute(plan, SafeFileDeleter::Mode::trash, false, "clean", Uuid::random());
//   auto entries = f.entries();

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/OperationLog.hpp"
#include "core/PathProtection.hpp"
#include "core/SafeFileDeleter.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel::test {

// A thread-safe list of exclusions that PathProtection reads on every check.
class MutableExclusions {
public:
    void add(const std::string& path);
    void clear();
    std::vector<std::string> get() const;
    PathProtection::PathList source() const;

private:
    struct State {
        mutable std::mutex lock;
        std::vector<std::string> paths;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct TreeEntry {
    char kind = '?';  // 'f' file, 'd' folder, 'l' link, '?' other
    uint64_t inode = 0;
    uint32_t mode = 0;
    std::string content;  // file bytes or link target
    bool operator==(const TreeEntry&) const = default;
};
// Every entry below `root` (the root itself excluded), keyed by the path relative to `root`.
// Links are recorded, never followed.
std::map<std::string, TreeEntry> snapshotTree(const std::string& root);

class DeleterFixture {
public:
    explicit DeleterFixture(std::string_view prefix = "vantrel-deleter");

    TemporaryFolder root;
    std::string home;         // root/home, with Library/Caches and a private Trash
    std::string trashFolder;  // where trashed items lie: home/.local/share/Trash/files
    TreeBuilder homeTree;     // rooted at home
    TreeBuilder data;         // rooted at root/data (not protected)
    MutableExclusions exclusions;
    PathProtection protection;
    OperationLog log;
    SafeFileDeleter deleter;

    // All decodable entries of the log, oldest first (waits for pending writes).
    std::vector<OperationLog::Entry> entries();
    // Those of one session.
    std::vector<OperationLog::Entry> entries(const Uuid& session);
};

// A deleter for the user running the process (usually in an unprivileged child), with its own
// home, log and no exclusions.
struct PlainDeleter {
    PlainDeleter(const std::string& home, const std::string& logPath);
    PathProtection protection;
    OperationLog log;
    SafeFileDeleter deleter;
};

}  // namespace vantrel::test
