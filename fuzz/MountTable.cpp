// Feeds arbitrary bytes to the mount-table parser: whatever the text, every entry it returns has an
// absolute mount point, and nothing crashes, hangs or reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/FileSystem.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : FileSystem::parseMountTable(text))
        if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') std::abort();
    return 0;
}
