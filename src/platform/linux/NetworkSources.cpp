// Linux network sources: the kernel's routing tables under /proc/net, getifaddrs, the resolver
// configuration file, for Wi-Fi nl80211, and the interface kinds in sysfs.
#include "platform/NetworkSources.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <algorithm>
#include <array>

#include "platform/linux/KernelText.hpp"
#include "platform/linux/WiFiNl80211.hpp"

namespace vantrel {

namespace {

constexpr size_t maximumTextSize = 1024 * 1024;

std::optional<std::string> readText(const std::string& path) {
    return KernelText::read(path, maximumTextSize, KernelText::Overflow::keepStart);
}

// Splits on runs of spaces and tabs and never yields an empty field, so "a\t  b " gives ["a",
// "b"], and a blank or all-space line gives nothing.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Calls f once per line, without its line feed. A final line feed adds no empty last line:
// "a\nb\n" gives "a" then "b". A last line without a line feed is passed whole, because find
// returns npos and substr keeps the rest.
template <class F>
void forEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        f(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// The whole text must be hex digits. Empty text, a "0x" or sign prefix, trailing characters or a
// value too large for T all give nullopt rather than a partial number.
template <class T>
std::optional<T> hexNumber(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Needs exactly 32 hex digits and reads them two at a time in text order, so digits 0-1 become
// bytes[0] and digits 30-31 become bytes[15].
std::optional<std::array<uint8_t, 16>> hexBytes16(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < 16; ++i) {
        auto byte = hexNumber<unsigned>(text.substr(2 * i, 2));
        if (!byte) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(*byte);
    }
    return bytes;
}

// An empty string stands for a failed conversion, and callers test for it.
std::string numericHost(const sockaddr* address, socklen_t length) {
    // The same numeric-host conversion the details use everywhere, into a 1,025-byte buffer.
    char host[1025] = {};
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return host;
}

constexpr unsigned routeUp = 0x1;  // RTF_UP

}  // namespace

namespace NetworkText {

// Skips the first line, then keeps only up rows whose destination and mask are both zero, choosing
// the lowest metric. With metrics 600 then 100, the 100 row wins. With two rows at 100, the
// earlier one stays. Rows with fewer than 8 fields or any unparsable field are ignored.
std::optional<DefaultRoute> parseRouteTable(std::string_view text) {
    std::optional<DefaultRoute> best;
    long bestMetric = LONG_MAX;
    bool header = true;
    forEachLine(text, [&](std::string_view line) {
        if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT"
            header = false;
            return;
        }
        const auto f = fields(line);
        if (f.size() < 8) return;
        const auto destination = hexNumber<uint32_t>(f[1]);
        const auto gateway = hexNumber<uint32_t>(f[2]);
        const auto flags = hexNumber<unsigned>(f[3]);
        const auto mask = hexNumber<uint32_t>(f[7]);
        long metric = 0;
        // Unlike the other columns, the metric is decimal.
        const auto [end, ec] = std::from_chars(f[6].data(), f[6].data() + f[6].size(), metric);
        if (!destination || !gateway || !flags || !mask || ec != std::errc() || end != f[6].data() + f[6].size())
            return;
        if (*destination != 0 || *mask != 0 || (*flags & routeUp) == 0) return;
        // A strictly lower metric is needed to replace the current best, so ties keep the first
        // row.
        if (best && metric >= bestMetric) return;
        DefaultRoute route;
        route.interfaceName = std::string(f[0]);
        // A zero gateway means the default route has no next hop, and router stays unset.
        if (*gateway != 0) {
            // The table holds the address in the kernel's byte order, which is network order in memory.
            in_addr address{};
            address.s_addr = *gateway;
            char textAddress[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &address, textAddress, sizeof textAddress)) route.router = textAddress;
        }
        best = route;
        bestMetric = metric;
    });
    return best;
}

// This table has no header line, and its prefix length, metric and flags are all hex. A default
// route needs prefix length 0, the up flag and an all-zero destination. Otherwise selection
// matches the IPv4 parser: lowest metric, first row on ties.
std::optional<DefaultRoute> parseIPv6RouteTable(std::string_view text) {
    // "dest plen src plen nexthop metric refcnt use flags iface", addresses as 32 hex digits.
    std::optional<DefaultRoute> best;
    unsigned long bestMetric = ULONG_MAX;
    forEachLine(text, [&](std::string_view line) {
        const auto f = fields(line);
        if (f.size() < 10) return;
        const auto destination = hexBytes16(f[0]);
        const auto prefix = hexNumber<unsigned>(f[1]);
        const auto nextHop = hexBytes16(f[4]);
        const auto metric = hexNumber<unsigned long>(f[5]);
        const auto flags = hexNumber<unsigned>(f[8]);
        if (!destination || !prefix || !nextHop || !metric || !flags) return;
        if (*prefix != 0 || (*flags & routeUp) == 0) return;
        if (std::any_of(destination->begin(), destination->end(), [](uint8_t b) { return b != 0; })) return;
        if (f[9] == "lo") return;  // the kernel's unreachable catch-all
        if (best && *metric >= bestMetric) return;
        DefaultRoute route;
        route.interfaceName = std::string(f[9]);
        // An all-zero next hop leaves router unset, as a zero IPv4 gateway does.
        if (std::any_of(nextHop->begin(), nextHop->end(), [](uint8_t b) { return b != 0; })) {
            char textAddress[INET6_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET6, nextHop->data(), textAddress, sizeof textAddress)) route.router = textAddress;
        }
        best = route;
        bestMetric = *metric;
    });
    return best;
}

bool listsOnlyLocalStub(std::string_view resolverText) {
    bool any = false;
    bool allLocal = true;
    forEachLine(resolverText, [&](std::string_view line) {
        const auto f = fields(line);
        if (f.size() < 2 || f[0] != "nameserver") return;
        any = true;
        if (f[1].substr(0, 4) != "127." && f[1] != "::1") allLocal = false;
    });
    return any && allLocal;
}

}  // namespace NetworkText

namespace {

// The link type the kernel gives an interface with Ethernet framing (ARPHRD_ETHER); Wi-Fi radios
// share it, so the wireless markers decide between the two.
constexpr int etherLinkType = 1;

// Holds no cached state. Each call reads its source again, so results follow the system as it
// changes. interfaceFolder_ is used only by interfaceKind.
class SystemNetworkSources final : public NetworkSources {
public:
    explicit SystemNetworkSources(std::string interfaceFolder) : interfaceFolder_(std::move(interfaceFolder)) {}

    // An unreadable type file or one that is not a plain decimal integer (after trailing line
    // feeds and spaces are trimmed) gives nullopt before any wireless check. The wireless markers
    // outrank the type value. So type "1" with neither marker gives wiredEthernet, and any other
    // number gives other.
    std::optional<InterfaceKind> interfaceKind(const std::string& name) const override {
        // The name comes from the routing table or the address list; it must be one folder name.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            return std::nullopt;
        const std::string folder = interfaceFolder_ + "/" + name;
        auto type = readText(folder + "/type");
        if (!type) return std::nullopt;
        std::string_view digits = *type;
        while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
        int value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        // A wireless interface has the wireless-extensions folder, or a link to its phy80211 device.
        struct stat st {};
        // lstat is used so the phy80211 entry counts as soon as the link itself exists, without
        // following it.
        if (::stat((folder + "/wireless").c_str(), &st) == 0 || ::lstat((folder + "/phy80211").c_str(), &st) == 0)
            return InterfaceKind::wireless;
        return value == etherLinkType ? InterfaceKind::wiredEthernet : InterfaceKind::other;
    }

    // IPv4 comes first. The IPv6 table is read only when the IPv4 table is unreadable or has no
    // usable default route.
    std::optional<DefaultRoute> defaultRoute() const override {
        if (auto text = readText("/proc/net/route"))
            if (auto route = NetworkText::parseRouteTable(*text)) return route;
        if (auto text = readText("/proc/net/ipv6_route")) return NetworkText::parseIPv6RouteTable(*text);
        return std::nullopt;
    }

    // Produces one entry per getifaddrs record with an IPv4, IPv6 or packet address, so an
    // interface name usually appears several times. Every string and byte is copied out before
    // freeifaddrs releases the list.
    std::optional<std::vector<InterfaceAddressEntry>> interfaceAddresses() const override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return std::nullopt;
        std::vector<InterfaceAddressEntry> entries;
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
            InterfaceAddressEntry out;
            out.name = entry->ifa_name;
            out.flags = entry->ifa_flags;
            switch (entry->ifa_addr->sa_family) {
            case AF_INET:
                out.family = InterfaceAddressEntry::Family::ipv4;
                // 16 and 28 match the sizes of sockaddr_in and sockaddr_in6 on Linux.
                out.address = numericHost(entry->ifa_addr, 16);
                if (entry->ifa_netmask) {
                    auto mask = numericHost(entry->ifa_netmask, 16);
                    // A failed mask conversion leaves netmask unset rather than empty. IPv6
                    // entries never record a netmask.
                    if (!mask.empty()) out.netmask = mask;
                }
                break;
            case AF_INET6:
                out.family = InterfaceAddressEntry::Family::ipv6;
                out.address = numericHost(entry->ifa_addr, 28);
                break;
            case AF_PACKET: {
                out.family = InterfaceAddressEntry::Family::link;
                const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
                // sll_halen is clamped to the 8-byte sll_addr array.
                const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
                out.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
                break;
            }
            default:
                // continue skips the push_back below, so other families add no entry.
                continue;
            }
            entries.push_back(std::move(out));
        }
        ::freeifaddrs(list);
        return entries;
    }

    // An unreadable resolv.conf gives nullopt. When it lists only loopback servers, the upstream
    // file is returned instead. If that file cannot be read, the local file's text is returned
    // unchanged.
    std::optional<std::string> resolverConfiguration() const override {
        auto text = readText("/etc/resolv.conf");
        if (text && NetworkText::listsOnlyLocalStub(*text)) {
            // The local resolver service answers on the stub address; the servers it really asks
            // are in its own file.
            if (auto upstream = readText("/run/systemd/resolve/resolv.conf")) return upstream;
        }
        return text;
    }

    std::optional<WiFiReading> wifi() const override { return WiFiNl80211::read(); }

private:
    std::string interfaceFolder_;
};

}  // namespace

std::shared_ptr<const NetworkSources> NetworkSources::system() {
    // A function-local static, so one instance is built on the first call and every later call
    // shares it. C++ makes that first initialization thread-safe.
    static const auto sources = std::make_shared<SystemNetworkSources>("/sys/class/net");
    return sources;
}

// A fresh instance on each call. Only interfaceKind reads under the given folder; the routing,
// resolver and address methods still read their fixed system sources.
std::shared_ptr<const NetworkSources> NetworkSources::system(std::string interfaceFolder) {
    return std::make_shared<SystemNetworkSources>(std::move(interfaceFolder));
}

}  // namespace vantrel
