// The privacy audit's keyed-archive reader on arbitrary bytes (any property-list format): it must
// return rules or an error, never crash, hang or read out of bounds, and the rules it returns must
// survive the audit and its fingerprints.
#include <cstddef>
#include <cstdint>

#include "features/optimize/NetworkPrivacyAuditor.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto rules = NetworkPrivacyAuditor::rulesFromBytes(std::span<const uint8_t>(data, size));
    if (!rules) return 0;
    const std::vector<NetworkPrivacyAuditor::InstalledApplication> installed = {{"a", "/a"}};
    auto report = NetworkPrivacyAuditor::audit(*rules, installed, [](const std::string& path) { return path.size() % 2 == 0; });
    (void)report.summary();
    return 0;
}
