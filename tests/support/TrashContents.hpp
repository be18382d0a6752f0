#pragma once
// What a freedesktop Trash folder holds, read the way the desktop's own tools read it and without any
// of our Trash code: every info/NAME.trashinfo with its original path (percent-decoded) and deletion
// date, next to files/NAME. Tests compare this with snapshots taken before a removal, so a removal
// that deleted for good, copied instead of moving, or lost the record is caught.
//
//   const auto before = test::snapshotItem(cache);
//   ... run the removal ...
//   const auto trashed = test::readTrash(home.trashFolder());
//   EXPECT_EQ(test::snapshotItem(trashed.at(cache).filesPath), before);

#include <map>
#include <string>

#include "support/DeleterFixture.hpp"

namespace vantrel::test {

struct TrashedItem {
    std::string name;          // the name in files/ (info/ holds name + ".trashinfo")
    std::string originalPath;  // the Path= line, percent-decoded; empty when the record has none
    std::string deletionDate;  // the DeletionDate= line as written
    std::string filesPath;     // trashRoot/files/name
    bool hasHeader = false;    // the record starts with "[Trash Info]"
};

// Every record below trashRoot/info, keyed by original path (a record without a path is keyed by
// "?" + its name, so it shows up in comparisons instead of vanishing).
std::map<std::string, TrashedItem> readTrash(const std::string& trashRoot);

// RFC 3986 percent-decoding ("%XX" is the byte XX); a malformed escape is kept as written so that a
// comparison shows it. The form of a .trashinfo Path= and of the lossless "…Bytes" texts alike.
std::string percentDecoded(const std::string& text);

// The item itself (key "") and, for a folder, every entry below it; links are recorded, never
// followed. Equal snapshots before and after a move mean the same items (file numbers included)
// with the same content and modes.
std::map<std::string, TreeEntry> snapshotItem(const std::string& path);

// "YYYY-MM-DDThh:mm:ss", the form of a .trashinfo DeletionDate.
bool isTrashDate(const std::string& text);

}  // namespace vantrel::test
