/*
 * Fills one NetworkInfo record from a NetworkSources and renders it as labels and a text summary.
 * collect takes the primary interface and router from the default route, or else from the first
 * usable IPv4 interface. It then reads that interface's addresses, parses the resolver text for
 * name servers and adds the radio when it qualifies. The connection name and the online flag are
 * derived last from those fields. fetchPublicIPv4 asks an HTTP service and accepts only a short,
 * valid UTF-8 answer.
 */
#include "features/network/NetworkInfo.hpp"

#include <algorithm>
#include <cstdio>

#include "core/AppDefaults.hpp"
#include "features/status/NetworkMonitor.hpp"

namespace vantrel {

namespace {

// An interface can be picked as the fallback primary only when both of these bits are set in its
// entry's flags.
constexpr uint32_t interfaceUp = 0x1;
constexpr uint32_t interfaceRunning = 0x40;

// rfind starting at position 0 can only match at the start, so this is a prefix test that never
// searches the rest of the text.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Interfaces whose names begin with any of NetworkMonitor's noise prefixes are passed over when
// looking for a primary interface.
bool isNoise(const std::string& name) {
    return std::any_of(std::begin(NetworkMonitor::noisePrefixes), std::end(NetworkMonitor::noisePrefixes),
                       [&](const char* prefix) { return startsWith(name, prefix); });
}

// Splits on runs of spaces and tabs and drops empty fields, so "a  b\t" gives {"a", "b"}.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// The lead byte sets the sequence length (0xC3 has top bits 110, so 2 bytes), and each following
// byte must match 10xxxxxx. A sequence cut off at the end fails the i + n check.
bool isUTF8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A wired connection is "Ethernet". Where the system tells an interface's kind (Linux, whose wired
// interfaces are "eth0" as often as "enp3s0"), the kind decides; where it does not, the interface
// naming of the original platform does: its wired interfaces are the "en" ones.
bool isWiredEthernet(const NetworkSources& sources, const std::string& interfaceName) {
    if (const auto kind = sources.interfaceKind(interfaceName)) return *kind == InterfaceKind::wiredEthernet;
    return startsWith(interfaceName, "en");
}

// Every unusable public-IP answer becomes this one error, so callers can tell it apart from
// transport errors, which are passed on unchanged.
Error unavailableError() {
    return Error(NetworkInfo::publicIPErrorDomain, static_cast<int>(NetworkInfo::PublicIPError::unavailable),
                 NetworkInfo::publicIPUnavailableText);
}

}  // namespace

// An rssi of 0 means no reading, and anything below -99 scores 0. Values are capped at -50, so -70
// gives (−70 + 100) × 100 / 50 = 60 and −40 gives 100.
int64_t NetworkInfo::WiFi::signalQuality() const {
    if (rssi == 0 || rssi < -99) return 0;
    return (std::min<int64_t>(rssi, -50) + 100) * 100 / 50;
}

// Unknown codes give an empty label, which the summary's band line then prints as blank.
std::string NetworkInfo::bandLabel(int band) {
    switch (band) {
    case 1: return "2.4 GHz";
    case 2: return "5 GHz";
    case 3: return "6 GHz";
    default: return "";
    }
}

std::string NetworkInfo::widthLabel(int width) {
    switch (width) {
    case 1: return "20 MHz";
    case 2: return "40 MHz";
    case 3: return "80 MHz";
    case 4: return "160 MHz";
    default: return "";
    }
}

std::string NetworkInfo::phyModeLabel(int mode) {
    switch (mode) {
    case 1: return "Wi-Fi 1 (802.11a)";
    case 2: return "Wi-Fi 1 (802.11b)";
    case 3: return "Wi-Fi 3 (802.11g)";
    case 4: return "Wi-Fi 4 (802.11n)";
    case 5: return "Wi-Fi 5 (802.11ac)";
    case 6: return "Wi-Fi 6 (802.11ax)";
    case 7: return "Wi-Fi 7 (802.11be)";
    default: return "Unknown";
    }
}

// Codes without a case still mean some protection is present, so they read "Secured" rather than
// "Unknown".
std::string NetworkInfo::securityLabel(int security) {
    switch (security) {
    case 0: return "Open (no encryption)";
    case 1: case 6: return "WEP";
    case 2: case 3: return "WPA Personal";
    case 4: return "WPA2 Personal";
    case 5: return "Personal";
    case 7: case 8: return "WPA Enterprise";
    case 9: return "WPA2 Enterprise";
    case 10: return "Enterprise";
    case 11: return "WPA3 Personal";
    case 12: return "WPA3 Enterprise";
    case 13: return "WPA2/WPA3 Personal";
    case 14: case 15: return "Enhanced Open (OWE)";
    default: return "Secured";
    }
}

// Because the loop runs while start <= size, a last line without a newline is still read. Only
// lines of exactly two fields starting with "nameserver" count, so a line with a trailing comment
// is skipped.
std::vector<std::string> NetworkInfo::nameServers(const std::string& resolverText) {
    std::vector<std::string> servers;
    size_t start = 0;
    while (start <= resolverText.size()) {
        const auto end = resolverText.find('\n', start);
        const auto line = resolverText.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto fields = splitFields(line);
        if (fields.size() == 2 && fields[0] == "nameserver") servers.push_back(fields[1]);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return servers;
}

NetworkInfo NetworkInfo::collect() { return collect(*NetworkSources::system()); }

NetworkInfo NetworkInfo::collect(const NetworkSources& sources) {
    NetworkInfo info;
    // Linux has no global network state store: the default route stands in for its primary
    // interface and router, and there is no primary service whose name servers could be asked for.
    if (auto route = sources.defaultRoute()) {
        info.primaryInterface = route->interfaceName;
        info.router = route->router;
    }
    // If the address list cannot be read it becomes empty, which leaves no fallback interface and
    // no addresses.
    const auto addresses = sources.interfaceAddresses().value_or(std::vector<InterfaceAddressEntry>{});

    // Without a default route, the first IPv4 entry in list order that is not lo0 or noise and is
    // up and running becomes the primary.
    if (!info.primaryInterface) {
        for (const auto& entry : addresses) {
            if (entry.family != InterfaceAddressEntry::Family::ipv4) continue;
            if (entry.name == "lo0" || isNoise(entry.name)) continue;
            if ((entry.flags & interfaceUp) == 0 || (entry.flags & interfaceRunning) == 0) continue;
            info.primaryInterface = entry.name;
            break;
        }
    }

    if (info.primaryInterface) {
        for (const auto& entry : addresses) {
            if (entry.name != *info.primaryInterface) continue;
            switch (entry.family) {
            case InterfaceAddressEntry::Family::ipv4:
                // Only the first non-empty IPv4 address is kept, and the subnet mask is taken from
                // that same entry so the two always belong together.
                if (!info.localIPv4 && !entry.address.empty()) {
                    info.localIPv4 = entry.address;
                    if (entry.netmask && !entry.netmask->empty()) info.subnetMask = entry.netmask;
                }
                break;
            case InterfaceAddressEntry::Family::ipv6:
                // Link-local fe80 addresses are skipped, and any zone suffix is cut off, so
                // "2001:db8::1%eth0" becomes "2001:db8::1".
                if (!info.localIPv6 && !entry.address.empty() && !startsWith(entry.address, "fe80")) {
                    info.localIPv6 = entry.address.substr(0, entry.address.find('%'));
                }
                break;
            case InterfaceAddressEntry::Family::link:
                // Only a 6-byte hardware address with at least one non-zero byte is shown. The
                // buffer holds 17 characters plus the terminator.
                if (!info.macAddress && entry.hardwareAddress.size() == 6 &&
                    std::any_of(entry.hardwareAddress.begin(), entry.hardwareAddress.end(), [](uint8_t b) { return b != 0; })) {
                    char text[18];
                    const auto& b = entry.hardwareAddress;
                    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
                    info.macAddress = text;
                }
                break;
            case InterfaceAddressEntry::Family::other:
                break;
            }
        }
    }

    if (auto resolver = sources.resolverConfiguration()) info.dnsServers = nameServers(*resolver);

    // A powered-on radio is reported only if it carries the primary interface, or neither has a
    // name, or it reports a network name.
    if (auto radio = sources.wifi(); radio && radio->poweredOn) {
        const bool isPrimary = radio->interfaceName && info.primaryInterface && *radio->interfaceName == *info.primaryInterface;
        const bool unnamedAlone = !radio->interfaceName && !info.primaryInterface;
        const bool hasNetworkName = radio->ssid.has_value();
        if (isPrimary || unnamedAlone || hasNetworkName) {
            WiFi wifi;
            wifi.ssid = radio->ssid;
            wifi.bssid = radio->bssid;
            if (radio->hasChannel) {
                wifi.channelNumber = radio->channelNumber;
                wifi.band = bandLabel(radio->channelBand);
                wifi.width = widthLabel(radio->channelWidth);
            }
            wifi.rssi = radio->rssi;
            wifi.noise = radio->noise;
            wifi.txRateMbps = radio->txRateMbps;
            wifi.phyMode = phyModeLabel(radio->phyMode);
            wifi.security = securityLabel(radio->security);
            wifi.countryCode = radio->countryCode;
            // A radio that reports neither SSID nor BSSID is recorded as needing location
            // permission.
            info.wifiNeedsLocationPermission = !wifi.ssid && !wifi.bssid;
            info.wifi = std::move(wifi);
        }
    }

    // Wi-Fi takes precedence over the interface name even when a wired interface is primary. An
    // unrecognised interface is shown by its own name.
    if (info.wifi)
        info.connectionName = "Wi-Fi";
    else if (info.primaryInterface)
        info.connectionName = isWiredEthernet(sources, *info.primaryInterface) ? "Ethernet" : *info.primaryInterface;
    else
        info.connectionName = "Not connected";
    // Both a local IPv4 address and a router are required, so a connection with only IPv6 counts
    // as offline.
    info.isOnline = info.localIPv4.has_value() && info.router.has_value();
    return info;
}

std::string NetworkInfo::shortLabel() const {
    // An empty SSID falls back to the bare connection name, so the label never ends in a dangling
    // separator.
    if (wifi && wifi->ssid && !wifi->ssid->empty()) return connectionName + " \u00B7 " + *wifi->ssid;
    return connectionName;
}

std::string NetworkInfo::plainTextSummary() const {
    std::vector<std::string> lines;
    lines.push_back("Connection: " + connectionName);
    if (primaryInterface) lines.push_back("Interface: " + *primaryInterface);
    if (localIPv4) lines.push_back("Local IP: " + *localIPv4);
    if (subnetMask) lines.push_back("Subnet mask: " + *subnetMask);
    if (localIPv6) lines.push_back("IPv6: " + *localIPv6);
    if (router) lines.push_back("Router: " + *router);
    if (!dnsServers.empty()) {
        std::string joined;
        for (const auto& server : dnsServers) joined += (joined.empty() ? "" : ", ") + server;
        lines.push_back("DNS: " + joined);
    }
    if (macAddress) lines.push_back("MAC: " + *macAddress);
    if (wifi) {
        if (wifi->ssid) lines.push_back("Wi-Fi network: " + *wifi->ssid);
        if (wifi->bssid) lines.push_back("BSSID: " + *wifi->bssid);
        // This line is always written; without a channel it reads the empty band and width with
        // "ch 0".
        lines.push_back("Band / channel: " + wifi->band + " \u00B7 ch " + std::to_string(wifi->channelNumber) +
                        " \u00B7 " + wifi->width);
        // An rssi of 0 means no reading, so the signal line is left out.
        if (wifi->rssi != 0)
            lines.push_back("Signal: " + std::to_string(wifi->rssi) + " dBm (noise " + std::to_string(wifi->noise) +
                            " dBm, SNR " + std::to_string(wifi->snr()) + " dB)");
        if (wifi->txRateMbps > 0)
            lines.push_back("Tx rate: " + std::to_string(static_cast<int64_t>(wifi->txRateMbps)) + " Mbps");
        lines.push_back("Protocol: " + wifi->phyMode);
        lines.push_back("Security: " + wifi->security);
        if (wifi->countryCode) lines.push_back("Country: " + *wifi->countryCode);
    }
    std::string text;
    // Lines are joined with newlines between them and no trailing newline.
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

Expected<std::string> NetworkInfo::fetchPublicIPv4() {
    // The stored setting, when present, replaces the default service address.
    auto url = AppDefaults::store()->string(publicIPServiceURLKey).value_or(defaultPublicIPServiceURL);
    auto client = HttpClient::makeDefault();
    return fetchPublicIPv4(*client, url);
}

Expected<std::string> NetworkInfo::fetchPublicIPv4(HttpClient& client, const std::string& serviceURL) {
    // Only a web address can be asked; anything else cannot form a request.
    if (serviceURL.rfind("https://", 0) != 0 && serviceURL.rfind("http://", 0) != 0) return unavailableError();
    HttpClient::Request request;
    request.url = serviceURL;
    request.timeout = std::chrono::seconds(8);
    request.noCache = true;
    // The answer is one short line; a service that sends megabytes is not answering the question.
    request.maxBodyBytes = 4096;
    auto response = client.get(request);
    if (!response) {
        // An oversized body counts as an unusable answer rather than a transport failure.
        if (response.error().domain == HttpClient::errorDomain && response.error().code == HttpClient::bodyTooLarge)
            return unavailableError();
        return response.error();  // transport errors are the caller's to show
    }
    // A non-200 status or a body that is not valid UTF-8 is rejected before any trimming.
    if (response->status != 200 || !isUTF8(response->body)) return unavailableError();
    std::string text = response->body;
    const auto isTrimmed = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!text.empty() && isTrimmed(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && isTrimmed(text[start])) ++start;
    text = text.substr(start);
    // Counting bytes that are not continuation bytes gives characters, not bytes, so the 45 limit
    // applies to characters. For example, "  x \n" trims to "x", one character, and is accepted.
    const auto characters = std::count_if(text.begin(), text.end(),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    if (text.empty() || characters > 45) return unavailableError();
    return text;
}

}  // namespace vantrel
