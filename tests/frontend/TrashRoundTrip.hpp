#pragma once
// The round trip of a removal on a fixture home, checked from outside the program: snapshots of the
// items before, then each item in the fixture's own Trash with its record (original path, deletion
// date) and its content unchanged, then `vantrel putback SESSION` and each item back where it was,
// the same items (file numbers included) with the same bytes and modes. A removal that deleted for
// good, copied, lost a record or restored something else fails here.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/FixtureHome.hpp"
#include "support/TrashContents.hpp"

namespace vantrel::test {

// The session id a removal printed: its "Session: …" line or its JSON "sessionID"; empty when none.
inline std::string sessionFrom(const std::string& output) {
    static const std::regex text("Session: ([0-9A-F-]{36})\n");
    static const std::regex json("\"sessionID\":\\s*\"([0-9A-F-]{36})\"");
    std::smatch match;
    if (std::regex_search(output, match, text) || std::regex_search(output, match, json)) return match[1];
    return {};
}

class TrashRoundTrip {
public:
    TrashRoundTrip(const FixtureHome& home, const std::vector<std::string>& items) : home_(home) {
        for (const auto& item : items) {
            before_[item] = snapshotItem(item);
            EXPECT_FALSE(before_[item].empty()) << item << " is not there to begin with";
        }
    }

    // Every item left its place and lies in the Trash, unchanged, with a record naming it.
    void expectTrashed(const std::string& context) const {
        const auto trashed = readTrash(home_.trashFolder());
        for (const auto& [item, snapshot] : before_) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(item))) << context << ": " << item;
            const auto found = trashed.find(item);
            if (found == trashed.end()) {
                ADD_FAILURE() << context << ": no Trash record for " << item;
                continue;
            }
            EXPECT_TRUE(found->second.hasHeader) << context << ": " << item;
            EXPECT_TRUE(isTrashDate(found->second.deletionDate)) << context << ": " << found->second.deletionDate;
            EXPECT_EQ(snapshotItem(found->second.filesPath), snapshot) << context << ": " << item;
        }
    }

    // `vantrel putback SESSION` brings every item back as it was, and the Trash holds none of them.
    void expectPutBack(const std::string& session, const std::string& context) const {
        ASSERT_FALSE(session.empty()) << context << ": no session to put back";
        const auto r = home_.run(VANTREL_FRONTEND_PATH, {"putback", session}, {{"NO_COLOR", "1"}});
        EXPECT_EQ(r.status, 0) << context << ": " << r.out << r.err;
        for (const auto& [item, snapshot] : before_) {
            EXPECT_THAT(r.out, ::testing::HasSubstr("Restored " + item + "\n")) << context;
            EXPECT_EQ(snapshotItem(item), snapshot) << context << ": " << item;
        }
        const auto trashed = readTrash(home_.trashFolder());
        for (const auto& [item, snapshot] : before_) EXPECT_FALSE(trashed.contains(item)) << context << ": " << item;
    }

private:
    const FixtureHome& home_;
    std::map<std::string, std::map<std::string, TreeEntry>> before_;
};

}  // namespace vantrel::test
