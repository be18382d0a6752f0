// `vantrel network [--public-ip] [--json]`: the current network connection — interface, addresses,
// router, name servers and, on Wi-Fi, the radio details; with --public-ip also the public address
// as the outside service sees this machine (the only request that leaves the machine, and only when
// asked for and not forbidden by the administrator).
//
// JSON (one document): {"primaryInterface", "connectionName", "isOnline", "localIPv4", "subnetMask",
//   "localIPv6", "router", "dnsServers": [text], "macAddress", "wifi": {"ssid", "bssid",
//   "channelNumber", "band", "width", "rssi", "noise", "txRateMbps", "phyMode", "security",
//   "countryCode", "snr", "signalQuality"} or null, "wifiNeedsLocationPermission",
//   "publicIPv4" (only with --public-ip: text or null), "publicIPError" (text, when the lookup failed)}.
// Absent values are null.
#include <CLI/CLI.hpp>

#include "core/ManagedPolicy.hpp"
#include "features/network/NetworkInfo.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::frontend {

namespace {

nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json networkJSON(const NetworkInfo& info) {
    nlohmann::json wifi = nullptr;
    if (info.wifi) {
        const auto& w = *info.wifi;
        wifi = {{"ssid", optionalText(w.ssid)},       {"bssid", optionalText(w.bssid)},
                {"channelNumber", w.channelNumber},    {"band", w.band},
                {"width", w.width},                    {"rssi", w.rssi},
                {"noise", w.noise},                    {"txRateMbps", w.txRateMbps},
                {"phyMode", w.phyMode},                {"security", w.security},
                {"countryCode", optionalText(w.countryCode)}, {"snr", w.snr()},
                {"signalQuality", w.signalQuality()}};
    }
    return {{"primaryInterface", optionalText(info.primaryInterface)},
            {"connectionName", info.connectionName},
            {"isOnline", info.isOnline},
            {"localIPv4", optionalText(info.localIPv4)},
            {"subnetMask", optionalText(info.subnetMask)},
            {"localIPv6", optionalText(info.localIPv6)},
            {"router", optionalText(info.router)},
            {"dnsServers", info.dnsServers},
            {"macAddress", optionalText(info.macAddress)},
            {"wifi", wifi},
            {"wifiNeedsLocationPermission", info.wifiNeedsLocationPermission}};
}

int runNetwork(Run& run, bool publicIP) {
    const auto info = NetworkInfo::collect();
    auto document = networkJSON(info);
    std::optional<std::string> address;
    std::optional<std::string> problem;
    if (publicIP) {
        if (ManagedPolicy::shared().disableNetworkLookups()) {
            problem = "Network lookups are disabled by your administrator.";
        } else {
            auto fetched = NetworkInfo::fetchPublicIPv4();
            if (fetched) address = *fetched;
            else problem = fetched.error().description;
        }
        document["publicIPv4"] = optionalText(address);
        if (problem) document["publicIPError"] = *problem;
    }
    if (run.output.json()) {
        run.output.emit(document);
    } else {
        std::string text = info.plainTextSummary();
        size_t start = 0;
        while (start <= text.size()) {
            const auto end = text.find('\n', start);
            run.output.line(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (publicIP) {
            if (address) run.output.line("Public IP: " + *address);
            else run.output.note(*problem);
        }
    }
    return publicIP && !address ? ExitStatus::failed : ExitStatus::done;
}

}  // namespace

void addNetworkCommand(Registry& registry) {
    auto publicIP = std::make_shared<bool>(false);
    auto& command = registry.add("network", "Show the network connection: interface, addresses, router, DNS, Wi-Fi",
                                 [publicIP](Run& run) { return runNetwork(run, *publicIP); });
    command.add_flag("--public-ip", *publicIP, "Also ask the public-address service for this machine's public IPv4");
}

}  // namespace vantrel::frontend
