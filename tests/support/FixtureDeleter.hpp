#pragma once
// A safe file deleter for a fixture home: that home's Trash, path protection for that home with no
// exclusions and no administrator prefixes, and an operation log of its own that is switched off,
// so previews in tests never read the real user's settings or write to the real audit trail.

#include <memory>
#include <string>

#include "core/OperationLog.hpp"
#include "core/SafeFileDeleter.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel::test {

class FixtureDeleter {
public:
    explicit FixtureDeleter(const std::string& home);
    SafeFileDeleter& deleter() { return *deleter_; }
    operator const SafeFileDeleter&() const { return *deleter_; }

private:
    TemporaryFolder logFolder_;
    std::unique_ptr<OperationLog> log_;
    std::unique_ptr<SafeFileDeleter> deleter_;
};

}  // namespace vantrel::test
