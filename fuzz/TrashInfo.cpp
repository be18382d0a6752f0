// The Trash's records as other programs may have written them: the parser must read or refuse any
// bytes, never crash or read out of bounds. A path that decodes must come back unchanged through
// the encoder, and a record we write for it must parse back to the same path.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/TrashInfo.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = TrashInfo::parse(text)) {
        if (TrashInfo::decodePath(TrashInfo::encodePath(parsed->path)) != parsed->path) std::abort();
        auto again = TrashInfo::parse(TrashInfo::record(parsed->path, {}, std::chrono::system_clock::time_point{}));
        if (!again || again->path != parsed->path) std::abort();
    }
    if (auto decoded = TrashInfo::decodePath(text))
        if (TrashInfo::decodePath(TrashInfo::encodePath(*decoded)) != decoded) std::abort();
    return 0;
}
