/*
 * Builds a SafeFileDeleter for the effective user's Trash in `home`, with no exclusions, logging
 * to operations.log in a fixture-log temporary folder.
 */
#include "support/FixtureDeleter.hpp"

#include <unistd.h>

namespace vantrel::test {

FixtureDeleter::FixtureDeleter(const std::string& home)
    : logFolder_("fixture-log"),
      log_(std::make_unique<OperationLog>(logFolder_ / "operations.log", false)),
      deleter_(std::make_unique<SafeFileDeleter>(
          Trash(home, static_cast<unsigned>(geteuid())),
          PathProtection(home, [] { return std::vector<std::string>{}; }, [] { return std::vector<std::string>{}; }),
          *log_)) {}

}  // namespace vantrel::test
