// Feeds arbitrary bytes to the parsers of the network details and the process list: the kernel's
// routing tables, a resolver file, access-point information elements, ps listing lines and statm.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "features/network/NetworkInfo.hpp"
#include "features/status/ProcessMonitor.hpp"
#include "platform/NetworkSources.hpp"
#include "platform/ProcessList.hpp"
#include "platform/linux/WiFiNl80211.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)NetworkText::parseRouteTable(text);
    (void)NetworkText::parseIPv6RouteTable(text);
    (void)NetworkText::listsOnlyLocalStub(text);
    (void)NetworkInfo::nameServers(std::string(text));
    (void)WiFiNl80211::securityOf(text, size % 2 == 0);
    (void)ProcessMonitor::parseListing(text);
    (void)ProcessList::parseResidentBytes(text, 4096);
    return 0;
}
