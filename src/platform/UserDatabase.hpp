#pragma once
// The system's user database, by user id.

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::UserDatabase {

struct Account {
    uint32_t userID = 0;
    uint32_t groupID = 0;
    std::string name;
    std::string home;
};

// None when the database has no entry for `userID`.
std::optional<Account> account(uint32_t userID);

}  // namespace vantrel::UserDatabase
