/*
 * Looks up a user's passwd entry with the re-entrant call and copies its IDs, name and home into
 * an Account, growing the scratch buffer when the C library reports it too small.
 */
#include "platform/UserDatabase.hpp"

#include <pwd.h>
#include <cerrno>
#include <unistd.h>

#include <vector>

namespace vantrel::UserDatabase {

std::optional<Account> account(uint32_t userID) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    // The buffer starts at sysconf's size, or 16384 when that is unknown, and quadruples after
    // each ERANGE. After six attempts the lookup gives up with nullopt.
    for (int attempt = 0; attempt < 6; ++attempt) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(static_cast<uid_t>(userID), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // An unknown uid returns 0 with found left null, so it maps to nullopt like any error.
        if (rc != 0 || !found) return std::nullopt;
        Account a;
        a.userID = found->pw_uid;
        a.groupID = found->pw_gid;
        a.name = found->pw_name ? found->pw_name : "";
        a.home = found->pw_dir ? found->pw_dir : "";
        return a;
    }
    return std::nullopt;
}

}  // namespace vantrel::UserDatabase
