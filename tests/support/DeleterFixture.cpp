/*
 * Supplies a deleter fixture in a temporary folder, with a changeable exclusion list and a way to
 * snapshot folder trees. MutableExclusions keeps its normalised paths in a shared State, and
 * source() hands PathProtection a reader that copies the current list under the lock on each call.
 * snapshotTree records every entry below a root, without following links. DeleterFixture lays out
 * home, Trash and data folders, then wires protection, log and deleter together. entries() reads
 * the log back, and PlainDeleter is the same deleter with no exclusions.
 */
#include "support/DeleterFixture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Trash.hpp"

namespace vantrel::test {

namespace fs = std::filesystem;

void MutableExclusions::add(const std::string& path) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Paths are stored already normalised, in the form PathProtection uses for its checks.
    state_->paths.push_back(PathProtection::normalise(path));
}

void MutableExclusions::clear() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->paths.clear();
}

std::vector<std::string> MutableExclusions::get() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->paths;
}

PathProtection::PathList MutableExclusions::source() const {
    // The reader holds its own shared_ptr to the state, so it stays usable after this
    // MutableExclusions object is gone.
    auto state = state_;
    return [state] {
        std::lock_guard<std::mutex> guard(state->lock);
        return state->paths;
    };
}

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void snapshotInto(const std::string& root, const std::string& relative, std::map<std::string, TreeEntry>& out) {
    std::error_code ec;
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    std::vector<std::string> names;
    // A listing error ends the listing quietly, so an unreadable folder simply contributes fewer
    // entries.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + rel;
        struct stat st {};
        // lstat describes a link itself rather than its target. An entry that vanished or cannot
        // be examined is left out.
        if (::lstat(full.c_str(), &st) != 0) continue;
        TreeEntry entry;
        entry.inode = st.st_ino;
        // Keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits.
        entry.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            entry.kind = 'f';
            entry.content = fileBytes(full);
        } else if (S_ISLNK(st.st_mode)) {
            entry.kind = 'l';
            entry.content = fs::read_symlink(full, ec).string();
        } else if (S_ISDIR(st.st_mode)) {
            entry.kind = 'd';
        }
        out[rel] = entry;
        // Recursion happens only for real folders, as lstat reports them, so links to folders are
        // recorded but not entered.
        if (entry.kind == 'd') snapshotInto(root, rel, out);
    }
}

}  // namespace

std::map<std::string, TreeEntry> snapshotTree(const std::string& root) {
    std::map<std::string, TreeEntry> out;
    snapshotInto(root, "", out);
    return out;
}

// Members are initialised in their declared order, and each step depends on it. home and data need
// root, protection needs exclusions, and the deleter needs protection and log.
DeleterFixture::DeleterFixture(std::string_view prefix)
    : root(prefix),
      home(TreeBuilder(root.path()).folder("home")),
      trashFolder(home + "/.local/share/Trash/files"),
      homeTree(home),
      data(TreeBuilder(root.path()).folder("data")),
      protection(home, exclusions.source(), [] { return std::vector<std::string>{}; }),
      log(root.path() + "/logs/operations.log", true),
      deleter(Trash(home, Trash::currentUserID()), protection, log) {
    homeTree.folder("Library/Caches");
    // The Trash folders are private to the owner (0700).
    homeTree.folder(".local/share/Trash/files", 0700);
    homeTree.folder(".local/share/Trash/info", 0700);
}

std::vector<OperationLog::Entry> DeleterFixture::entries() {
    // Flushes pending writes so the lines just logged are on disk before they are read.
    log.flush();
    std::vector<OperationLog::Entry> out;
    for (const auto& line : OperationLog::tailLines(log.logURL()))
        if (auto entry = OperationLog::decodeLine(line)) out.push_back(*entry);
    return out;
}

std::vector<OperationLog::Entry> DeleterFixture::entries(const Uuid& session) {
    std::vector<OperationLog::Entry> out;
    for (auto& entry : entries())
        if (entry.sessionID == session) out.push_back(std::move(entry));
    return out;
}

PlainDeleter::PlainDeleter(const std::string& home, const std::string& logPath)
    : protection(home, [] { return std::vector<std::string>{}; }, [] { return std::vector<std::string>{}; }),
      log(logPath, true),
      deleter(Trash(home, Trash::currentUserID()), protection, log) {}

}  // namespace vantrel::test
