#include "support/TrashContents.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace vantrel::test {

namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must be present: "a%20b" becomes "a b", while "%4" at the end or "%zz"
        // is copied as written.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::map<std::string, TrashedItem> readTrash(const std::string& trashRoot) {
    std::map<std::string, TrashedItem> items;
    std::error_code ec;
    // An error opening or reading info/ ends the loop, so a missing info folder gives an empty
    // map.
    for (fs::directory_iterator it(trashRoot + "/info", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        const std::string suffix = ".trashinfo";
        // A file named just ".trashinfo" has no item name and is skipped.
        if (file.size() <= suffix.size() || !file.ends_with(suffix)) continue;
        TrashedItem item;
        item.name = file.substr(0, file.size() - suffix.size());
        item.filesPath = trashRoot + "/files/" + item.name;
        std::ifstream in(it->path());
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            // Only the first line is checked for the header.
            if (first) item.hasHeader = line == "[Trash Info]";
            first = false;
            if (line.starts_with("Path=")) item.originalPath = percentDecoded(line.substr(5));
            if (line.starts_with("DeletionDate=")) item.deletionDate = line.substr(13);
        }
        // Two records for the same original path end up as one entry, whichever directory order
        // reads last.
        const std::string key = item.originalPath.empty() ? "?" + item.name : item.originalPath;
        items[key] = item;
    }
    return items;
}

std::map<std::string, TreeEntry> snapshotItem(const std::string& path) {
    std::map<std::string, TreeEntry> out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return out;
    TreeEntry self;
    self.inode = st.st_ino;
    // 07777 keeps permission, setuid, setgid and sticky bits and drops the type bits.
    self.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
        self.kind = 'f';
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        self.content = bytes.str();
    } else if (S_ISLNK(st.st_mode)) {
        self.kind = 'l';
        std::error_code ec;
        self.content = fs::read_symlink(path, ec).string();
    } else if (S_ISDIR(st.st_mode)) {
        self.kind = 'd';
    }
    out[""] = self;
    if (self.kind == 'd')
        for (auto& [relative, entry] : snapshotTree(path)) out[relative] = entry;
    return out;
}

bool isTrashDate(const std::string& text) {
    // regex_match needs the whole text to match, so a fraction or time zone suffix fails; the
    // regex is built once.
    static const std::regex form("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}");
    return std::regex_match(text, form);
}

}  // namespace vantrel::test
