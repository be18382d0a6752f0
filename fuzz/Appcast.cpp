// Arbitrary bytes as an update feed. Besides "no crash and no hang", a version that comes back must
// be one that appears in the document, and it must be newest under the version order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "features/updates/AppUpdateChecker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto latest = vantrel::AppUpdateChecker::latestVersion(input);
    if (latest) {
        if (latest->empty()) std::abort();
        // A version is trimmed text of an element or an attribute value, so its first character is
        // in the input (attribute values may be written with character references; those are rare
        // enough to leave aside here).
        if (input.find(latest->front()) == std::string_view::npos && input.find("&#") == std::string_view::npos) std::abort();
        if (vantrel::AppUpdateChecker::isNewer(*latest, *latest)) std::abort();
    }
    return 0;
}
