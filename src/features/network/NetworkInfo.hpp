#pragma once
// The machine's current network connection in one record: the interface that carries the traffic,
// its addresses, router and name servers and, on Wi-Fi, the radio details; a plain-text block of it
// for copying; and a lookup of the public IPv4 address. Collection never fails: what cannot be read
// is absent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Expected.hpp"
#include "platform/HttpClient.hpp"
#include "platform/NetworkSources.hpp"

namespace vantrel {

struct NetworkInfo {
    struct WiFi {
        std::optional<std::string> ssid;
        std::optional<std::string> bssid;
        int64_t channelNumber = 0;
        std::string band;
        std::string width;
        int64_t rssi = 0;
        int64_t noise = 0;
        double txRateMbps = 0;
        std::string phyMode;
        std::string security;
        std::optional<std::string> countryCode;

        int64_t snr() const { return rssi == 0 || noise == 0 ? 0 : rssi - noise; }
        int64_t signalQuality() const;
        bool operator==(const WiFi&) const = default;
    };

    enum class PublicIPError { unavailable };
    static constexpr const char* publicIPErrorDomain = "Vantrel.NetworkInfo.PublicIPError";
    static constexpr const char* publicIPUnavailableText = "Couldn't reach the public-IP service.";

    std::optional<std::string> primaryInterface;
    std::string connectionName = "Not connected";
    bool isOnline = false;
    std::optional<std::string> localIPv4;
    std::optional<std::string> subnetMask;
    std::optional<std::string> localIPv6;
    std::optional<std::string> router;
    std::vector<std::string> dnsServers;
    std::optional<std::string> macAddress;
    std::optional<WiFi> wifi;
    bool wifiNeedsLocationPermission = false;

    bool operator==(const NetworkInfo&) const = default;

    // The machine's connection now.
    static NetworkInfo collect();
    static NetworkInfo collect(const NetworkSources& sources);

    std::string shortLabel() const;
    std::string plainTextSummary() const;

    // The labels of the radio's values.
    static std::string bandLabel(int band);
    static std::string widthLabel(int width);
    static std::string phyModeLabel(int mode);
    static std::string securityLabel(int security);
    // Name servers of a resolver configuration file, in file order.
    static std::vector<std::string> nameServers(const std::string& resolverText);

    // The public IPv4 address as the outside service sees this machine. The service's address is
    // the setting "Vantrel.publicIPServiceURL" (a default when unset); transport errors are passed
    // on, every other unusable answer is `unavailable`.
    static Expected<std::string> fetchPublicIPv4();
    static Expected<std::string> fetchPublicIPv4(HttpClient& client, const std::string& serviceURL);
    static inline const char* defaultPublicIPServiceURL = "https://api.ipify.org";
    static constexpr const char* publicIPServiceURLKey = "Vantrel.publicIPServiceURL";
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::NetworkInfo> {
    std::size_t operator()(const vantrel::NetworkInfo& n) const noexcept {
        return std::hash<std::string>{}(n.plainTextSummary()) ^ (n.isOnline ? 1u : 0u) ^
               (n.wifiNeedsLocationPermission ? 2u : 0u);
    }
};
