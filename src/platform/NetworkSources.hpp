#pragma once
// What the network details view reads from the system: the default route, the interface address
// list, the resolver configuration and the Wi-Fi radio. On Linux the route comes from
// /proc/net/route (and /proc/net/ipv6_route when there is no IPv4 default route), addresses from
// getifaddrs, name servers from /etc/resolv.conf (or the resolver service's upstream file when that
// is only the local stub), the radio through nl80211 when a wireless interface exists, and the kind
// of an interface from /sys/class/net. Every reading is absent when its source cannot be read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The interface that carries the default route, and the router it goes through.
struct DefaultRoute {
    std::string interfaceName;
    std::optional<std::string> router;  // numeric text; absent for a route without a gateway
    bool operator==(const DefaultRoute&) const = default;
};

// One entry of the interface address list.
struct InterfaceAddressEntry {
    enum class Family { ipv4, ipv6, link, other };
    std::string name;
    Family family = Family::other;
    std::string address;                  // numeric text (IPv4, IPv6 with zone suffix); empty for link
    std::optional<std::string> netmask;   // numeric text, IPv4 only
    uint32_t flags = 0;                   // interface flags (up 0x1, running 0x40)
    std::vector<uint8_t> hardwareAddress; // link-layer entries only
    bool operator==(const InterfaceAddressEntry&) const = default;
};

// The radio's readings, in the values the network details use: channel band 1 = 2.4 GHz, 2 = 5 GHz,
// 3 = 6 GHz; width 1 = 20, 2 = 40, 3 = 80, 4 = 160 MHz; PHY mode 1 = 802.11a … 7 = 802.11be; security
// 0 none, 1 WEP, 2 WPA personal, 4 WPA2 personal, 9 WPA2 enterprise, 11 WPA3 personal, 12 WPA3
// enterprise, 13 WPA2/WPA3 transition, 14 OWE, anything else unknown.
struct WiFiReading {
    std::optional<std::string> interfaceName;
    bool poweredOn = false;
    std::optional<std::string> ssid;
    std::optional<std::string> bssid;
    bool hasChannel = false;
    int channelNumber = 0;
    int channelBand = 0;
    int channelWidth = 0;
    int rssi = 0;
    int noise = 0;
    double txRateMbps = 0;
    int phyMode = 0;
    int security = -1;
    std::optional<std::string> countryCode;
    bool operator==(const WiFiReading&) const = default;
};

// What kind of link an interface is, as far as a label needs to know.
enum class InterfaceKind { wiredEthernet, wireless, other };

class NetworkSources {
public:
    virtual ~NetworkSources() = default;
    // This machine's sources.
    static std::shared_ptr<const NetworkSources> system();
    // This machine's sources, with interface kinds read from `interfaceFolder` in place of the
    // kernel's /sys/class/net (one folder per interface, as the kernel lays it out).
    static std::shared_ptr<const NetworkSources> system(std::string interfaceFolder);

    virtual std::optional<DefaultRoute> defaultRoute() const = 0;
    virtual std::optional<std::vector<InterfaceAddressEntry>> interfaceAddresses() const = 0;
    // The text of the resolver configuration file in effect; absent when it cannot be read.
    virtual std::optional<std::string> resolverConfiguration() const = 0;
    // The default Wi-Fi radio; absent when the machine has none.
    virtual std::optional<WiFiReading> wifi() const = 0;
    // The kind of the interface `name`; absent when the system does not say (no such interface, or
    // a source that knows nothing of kinds). On Linux: the link type in sysfs, where type 1
    // (Ethernet framing) without a wireless extension or a phy80211 link is wired Ethernet.
    virtual std::optional<InterfaceKind> interfaceKind(const std::string& name) const {
        (void)name;
        return std::nullopt;
    }
};

// The text formats behind the readings, separate from reading so they can be exercised directly.
namespace NetworkText {
// The IPv4 default route of a /proc/net/route table (lowest metric wins; routes that are not up are
// ignored); absent when there is none or the text does not have the table's shape.
std::optional<DefaultRoute> parseRouteTable(std::string_view text);
// The same for a /proc/net/ipv6_route table.
std::optional<DefaultRoute> parseIPv6RouteTable(std::string_view text);
// True when a resolver file lists only local stub addresses (127.0.0.53 and the like), so the
// servers that are really asked live in the resolver service's own file.
bool listsOnlyLocalStub(std::string_view resolverText);
}  // namespace NetworkText

}  // namespace vantrel
