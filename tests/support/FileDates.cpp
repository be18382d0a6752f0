/*
 * Sets an item's modification time through std::filesystem, converting system_clock to file_clock,
 * and aborts the test program with a message when that fails.
 */
#include "support/FileDates.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vantrel::test {

void setModificationTime(const std::string& path, std::chrono::system_clock::time_point when) {
    std::error_code error;
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when), error);
    if (error) {
        std::fprintf(stderr, "fixture: cannot set the date of %s: %s\n", path.c_str(), error.message().c_str());
        std::abort();
    }
}

}  // namespace vantrel::test
