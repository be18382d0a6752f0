/*
 * Tests how NetworkInfo::collect builds a picture of the connection from NetworkSources, and how
 * its labels, text parsers and Wi-Fi mappings behave. FakeSources returns fixed readings, so each
 * case sets its own route, addresses, resolver text and radio. It can also pass interface-kind
 * queries to a system source over a fixture sysfs tree. Other tests check the helpers in
 * NetworkText and WiFiNl80211 on literal inputs. One test compares a live collect() with the ip
 * tool and /etc/resolv.conf, and another runs the public-address lookup against a loopback HTTP
 * server through the real client.
 */
#include "features/network/NetworkInfo.hpp"
#include "platform/linux/WiFiNl80211.hpp"
#include "support/LoopbackHttpServer.hpp"
#include "support/TreeBuilder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vantrel {
namespace {

using Family = InterfaceAddressEntry::Family;

// Each accessor returns its field as set, so an unset field reads as a source that gave nothing.
// That is how the tests model a missing route, resolver file or radio.
struct FakeSources : NetworkSources {
    std::optional<DefaultRoute> route;
    std::optional<std::vector<InterfaceAddressEntry>> addresses;
    std::optional<std::string> resolver;
    std::optional<WiFiReading> radio;
    std::optional<DefaultRoute> defaultRoute() const override { return route; }
    std::optional<std::vector<InterfaceAddressEntry>> interfaceAddresses() const override { return addresses; }
    std::optional<std::string> resolverConfiguration() const override { return resolver; }
    std::optional<WiFiReading> wifi() const override { return radio; }
    // Interface kinds come from this source when set (a system source over a fixture sysfs tree).
    std::shared_ptr<const NetworkSources> kinds;
    // Without a kinds source every name gets nullopt, so collect() has only the interface name to
    // go on.
    std::optional<InterfaceKind> interfaceKind(const std::string& name) const override {
        return kinds ? kinds->interfaceKind(name) : std::nullopt;
    }
};

// The helpers fill an InterfaceAddressEntry in member order. Only v4 takes flags, so a test can
// mark one interface as not running, while v6 and link always use the default flags.
InterfaceAddressEntry v4(std::string name, std::string address, std::string mask, uint32_t flags = 0x41) {
    return {std::move(name), Family::ipv4, std::move(address), std::move(mask), flags, {}};
}
InterfaceAddressEntry v6(std::string name, std::string address) {
    return {std::move(name), Family::ipv6, std::move(address), std::nullopt, 0x41, {}};
}
// A link entry carries the hardware address and an empty text address; tests pass all-zero bytes
// to check that such an address is not reported.
InterfaceAddressEntry link(std::string name, std::vector<uint8_t> mac) {
    return {std::move(name), Family::link, "", std::nullopt, 0x41, std::move(mac)};
}

TEST(NetworkInfoCollect, AWiredConnectionWithEveryDetail) {
    FakeSources s;
    s.route = DefaultRoute{"enp3s0", "192.168.1.1"};
    s.addresses = std::vector<InterfaceAddressEntry>{
        v4("lo", "127.0.0.1", "255.0.0.0"),
        link("enp3s0", {0, 0, 0, 0, 0, 0}),
        link("enp3s0", {0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF}),
        v6("enp3s0", "fe80::1%enp3s0"),
        v6("enp3s0", "2001:db8::1%enp3s0"),
        v4("enp3s0", "192.168.1.20", "255.255.255.0"),
        v4("enp3s0", "192.168.1.21", "255.255.0.0"),
    };
    s.resolver = "# comment\nnameserver 1.1.1.1\nnameserver 9.9.9.9 # trailing\nnameserver\t8.8.8.8\n";
    const auto info = NetworkInfo::collect(s);
    EXPECT_EQ(info.primaryInterface, "enp3s0");
    EXPECT_EQ(info.connectionName, "Ethernet");
    EXPECT_TRUE(info.isOnline);
    EXPECT_EQ(info.localIPv4, "192.168.1.20");
    EXPECT_EQ(info.subnetMask, "255.255.255.0");
    // The %enp3s0 zone suffix is removed from the reported address.
    EXPECT_EQ(info.localIPv6, "2001:db8::1");
    // The MAC is reported as lowercase hex pairs joined by colons.
    EXPECT_EQ(info.macAddress, "52:54:00:ab:cd:ef");
    EXPECT_EQ(info.dnsServers, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
    // The summary has one "Label: value" line per field that has a value, in this fixed order.
    EXPECT_EQ(info.plainTextSummary(),
              "Connection: Ethernet\nInterface: enp3s0\nLocal IP: 192.168.1.20\nSubnet mask: 255.255.255.0\n"
              "IPv6: 2001:db8::1\nRouter: 192.168.1.1\nDNS: 1.1.1.1, 8.8.8.8\nMAC: 52:54:00:ab:cd:ef");
    EXPECT_EQ(info.shortLabel(), "Ethernet");
}

// With no route, lo, utun0 and the not-running eth1 are passed over, leaving eth0. Its name stays
// as the connection name, because no kind source is set and it does not start with "en".
TEST(NetworkInfoCollect, WithoutARouteTheFirstActiveInterfaceServesAndNothingIsOnline) {
    FakeSources s;
    s.addresses = std::vector<InterfaceAddressEntry>{
        v4("lo", "127.0.0.1", "255.0.0.0"),
        v4("utun0", "10.8.0.2", "255.255.255.0"),
        v4("eth1", "10.0.0.9", "255.0.0.0", 0x1),  // up but not running
        v4("eth0", "10.0.0.5", "255.0.0.0"),
        v6("eth0", "fe80::2"),
        link("eth0", {0, 0, 0, 0, 0, 0}),
    };
    const auto info = NetworkInfo::collect(s);
    EXPECT_EQ(info.primaryInterface, "eth0");
    EXPECT_EQ(info.connectionName, "eth0");
    EXPECT_EQ(info.localIPv4, "10.0.0.5");
    EXPECT_FALSE(info.isOnline) << "no router";
    EXPECT_FALSE(info.localIPv6) << "link-local only";
    EXPECT_FALSE(info.macAddress) << "all-zero address";
    EXPECT_TRUE(info.dnsServers.empty()) << "unreadable resolver file";

    // With every source empty, collect() still returns a value, and the summary holds only the
    // connection line.
    FakeSources none;
    const auto nothing = NetworkInfo::collect(none);
    EXPECT_EQ(nothing.connectionName, "Not connected");
    EXPECT_EQ(nothing.plainTextSummary(), "Connection: Not connected");
}

// Wi-Fi details appear only when the radio is powered on and its interface is the one the default
// route uses.
TEST(NetworkInfoCollect, WiFiDetailsOnlyForTheRadioThatCarriesTheConnection) {
    WiFiReading radio;
    radio.interfaceName = "wlan0";
    radio.poweredOn = true;
    radio.hasChannel = true;
    radio.channelNumber = 36;
    radio.channelBand = 2;
    radio.channelWidth = 3;
    radio.rssi = -60;
    radio.noise = -92;
    radio.txRateMbps = 866.7;
    radio.phyMode = 5;
    radio.security = 13;

    // No kind source is set here, so enp3s0 is named Ethernet by its "en" prefix alone.
    FakeSources idle;  // powered on, not primary, not associated
    idle.route = DefaultRoute{"enp3s0", "192.168.1.1"};
    idle.radio = radio;
    auto info = NetworkInfo::collect(idle);
    EXPECT_FALSE(info.wifi);
    EXPECT_EQ(info.connectionName, "Ethernet");

    FakeSources withdrawn = idle;  // primary, but name and access point withheld
    withdrawn.route = DefaultRoute{"wlan0", "192.168.1.1"};
    info = NetworkInfo::collect(withdrawn);
    ASSERT_TRUE(info.wifi);
    // With neither an SSID nor an access-point address, the reading is flagged as needing location
    // permission.
    EXPECT_TRUE(info.wifiNeedsLocationPermission);
    EXPECT_EQ(info.connectionName, "Wi-Fi");

    FakeSources named = withdrawn;
    named.radio->ssid = "Home";
    named.radio->countryCode = "DE";
    info = NetworkInfo::collect(named);
    ASSERT_TRUE(info.wifi);
    EXPECT_FALSE(info.wifiNeedsLocationPermission) << "a name without an access point address is enough";
    EXPECT_EQ(info.shortLabel(), "Wi-Fi \u00B7 Home");
    // SNR is rssi minus noise: -60 - (-92) = 32. The quality of 80 fits the rssi pairs in
    // TablesAndSignalQuality.
    EXPECT_EQ(info.wifi->snr(), 32);
    EXPECT_EQ(info.wifi->signalQuality(), 80);
    // Band 2, width 3, phy mode 5 and security 13 show as 5 GHz, 80 MHz, Wi-Fi 5 (802.11ac) and
    // WPA2/WPA3 Personal. The 866.7 Mbps rate is shown without its fraction.
    EXPECT_EQ(info.plainTextSummary(),
              "Connection: Wi-Fi\nInterface: wlan0\nRouter: 192.168.1.1\nWi-Fi network: Home\n"
              "Band / channel: 5 GHz \u00B7 ch 36 \u00B7 80 MHz\nSignal: -60 dBm (noise -92 dBm, SNR 32 dB)\n"
              "Tx rate: 866 Mbps\nProtocol: Wi-Fi 5 (802.11ac)\nSecurity: WPA2/WPA3 Personal\nCountry: DE");

    // Powering the radio off drops the Wi-Fi block even while wlan0 carries the default route.
    FakeSources off = named;
    off.radio->poweredOn = false;
    EXPECT_FALSE(NetworkInfo::collect(off).wifi);
}

// A wired interface is "Ethernet" by its kind in sysfs, whatever its name; wireless and other links
// keep their names; an interface the system says nothing about falls back to the "en" naming.
TEST(NetworkInfoCollect, TheConnectionIsNamedByTheInterfaceKind) {
    // Each folder under the temporary root mimics an interface folder: a type file, plus a bridge
    // or wireless folder or a phy80211 link where one is given.
    test::TemporaryFolder sysfs("vantrel-sysfs");
    test::TreeBuilder tree(sysfs.path());
    tree.file("eth0/type", "1\n");
    tree.file("enp3s0/type", "1\n");
    tree.file("br0/type", "1\n");
    tree.folder("br0/bridge");
    tree.file("wlan0/type", "1\n");
    tree.folder("wlan0/wireless");
    tree.file("wlp2s0/type", "1\n");
    // Only the link's presence counts: it points nowhere inside the fixture, yet wlp2s0 keeps its
    // name like wlan0.
    tree.symlink("wlp2s0/phy80211", "../../../devices/pci0000:00/ieee80211/phy0");  // dangling here
    tree.file("tun0/type", "65534\n");
    tree.file("ib0/type", "32\n");
    tree.file("enx1/type", "772\n");  // a loopback-type link that happens to start with "en"
    tree.file("eth1/type", "one\n");
    tree.folder("eth2");
    // en0 and eth9 have no folder, so the kind source says nothing. en0 becomes Ethernet by its
    // prefix, while eth9 keeps its name. enx1 does have a folder, and its kind overrides the
    // prefix. eth1, with an unreadable type, and eth2, with no type file, also keep their names.
    const struct {
        const char* interface;
        const char* connection;
    } cases[] = {
        {"eth0", "Ethernet"}, {"enp3s0", "Ethernet"}, {"br0", "Ethernet"}, {"wlan0", "wlan0"},
        {"wlp2s0", "wlp2s0"}, {"tun0", "tun0"},       {"ib0", "ib0"},      {"enx1", "enx1"},
        {"eth1", "eth1"},     {"eth2", "eth2"},        {"en0", "Ethernet"}, {"eth9", "eth9"},
    };
    for (const auto& c : cases) {
        FakeSources s;
        s.route = DefaultRoute{c.interface, "10.0.0.1"};
        // A fresh system source rooted at the fixture answers the kind queries that FakeSources
        // passes on.
        s.kinds = NetworkSources::system(sysfs.path());
        EXPECT_EQ(NetworkInfo::collect(s).connectionName, c.connection) << c.interface;
    }
    const auto system = NetworkSources::system(sysfs.path());
    EXPECT_EQ(system->interfaceKind("eth0"), InterfaceKind::wiredEthernet);
    EXPECT_EQ(system->interfaceKind("wlan0"), InterfaceKind::wireless);
    EXPECT_EQ(system->interfaceKind("tun0"), InterfaceKind::other);
    // Names are single folder names: nothing outside the interface folder is read.
    tree.file("type", "1\n");
    // Any of these names that reached above an interface folder would find the root type file;
    // each one must give nullopt instead.
    for (const char* name : {"", ".", "..", "eth0/..", "../eth0"}) EXPECT_FALSE(system->interfaceKind(name)) << name;
}

// Out-of-range codes give an empty band or width label, "Unknown" for the phy mode and "Secured"
// for security, as the 0, 5, 16 and -1 cases show.
TEST(NetworkInfoLabels, TablesAndSignalQuality) {
    EXPECT_EQ(NetworkInfo::bandLabel(1), "2.4 GHz");
    EXPECT_EQ(NetworkInfo::bandLabel(3), "6 GHz");
    EXPECT_EQ(NetworkInfo::bandLabel(0), "");
    EXPECT_EQ(NetworkInfo::widthLabel(4), "160 MHz");
    EXPECT_EQ(NetworkInfo::widthLabel(5), "");
    EXPECT_EQ(NetworkInfo::phyModeLabel(2), "Wi-Fi 1 (802.11b)");
    EXPECT_EQ(NetworkInfo::phyModeLabel(7), "Wi-Fi 7 (802.11be)");
    EXPECT_EQ(NetworkInfo::phyModeLabel(0), "Unknown");
    const std::pair<int, const char*> security[] = {
        {0, "Open (no encryption)"}, {1, "WEP"}, {6, "WEP"}, {3, "WPA Personal"}, {4, "WPA2 Personal"},
        {5, "Personal"}, {8, "WPA Enterprise"}, {9, "WPA2 Enterprise"}, {10, "Enterprise"}, {11, "WPA3 Personal"},
        {12, "WPA3 Enterprise"}, {13, "WPA2/WPA3 Personal"}, {15, "Enhanced Open (OWE)"}, {16, "Secured"},
        {-1, "Secured"}};
    for (const auto& [value, label] : security) EXPECT_EQ(NetworkInfo::securityLabel(value), label) << value;

    // The pairs fit 2 × (rssi + 100) held to 0…100: -75 gives 50 and -99 gives 2, -50 and above
    // give 100, and an rssi of 0 gives 0.
    const std::pair<int64_t, int64_t> quality[] = {{-45, 100}, {-50, 100}, {-75, 50}, {-99, 2}, {-100, 0}, {0, 0}};
    for (const auto& [rssi, percent] : quality) {
        NetworkInfo::WiFi w;
        w.rssi = rssi;
        EXPECT_EQ(w.signalQuality(), percent) << rssi;
    }
    // A WiFi with only rssi set reports an SNR of 0, not rssi minus some noise value.
    NetworkInfo::WiFi noNoise;
    noNoise.rssi = -60;
    EXPECT_EQ(noNoise.snr(), 0);
}

TEST(NetworkText, RouteTables) {
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t000000FF\t0\t0\t0\n"
        "down0\t00000000\t0200000A\t0002\t0\t0\t1\t00000000\t0\t0\t0\n";
    // wlan0 and eth0 both have an all-zero destination, and eth0 with metric 100 is chosen over
    // wlan0 with 600. The second eth0 row is not a default row. down0, with metric 1 but other
    // flags, is passed over.
    EXPECT_EQ(NetworkText::parseRouteTable(table), (DefaultRoute{"eth0", "10.0.0.1"}));
    // A header alone, short rows and undecodable rows all give nullopt.
    EXPECT_EQ(NetworkText::parseRouteTable("Iface Destination\n"), std::nullopt);
    EXPECT_EQ(NetworkText::parseRouteTable("garbage\nx y z\n\xff\xfe 1 2 3 4 5 6 7\n"), std::nullopt);
    // An all-zero gateway gives the interface with no router address.
    EXPECT_EQ(NetworkText::parseRouteTable("h\ntun0 00000000 00000000 0001 0 0 0 00000000 0 0 0\n"),
              (DefaultRoute{"tun0", std::nullopt}));

    const char* v6table =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000001 00000400 00000001 00000000 00450003     eth0\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
    // In the IPv6 table the interface is the last column. eth0's gateway field is expected to come
    // out as fe80::1, and the lo row is not chosen.
    EXPECT_EQ(NetworkText::parseIPv6RouteTable(v6table), (DefaultRoute{"eth0", "fe80::1"}));

    // True only when every nameserver line is the local stub; a text with no nameserver line at
    // all gives false.
    EXPECT_TRUE(NetworkText::listsOnlyLocalStub("nameserver 127.0.0.53\noptions edns0\n"));
    EXPECT_FALSE(NetworkText::listsOnlyLocalStub("nameserver 127.0.0.53\nnameserver 1.1.1.1\n"));
    EXPECT_FALSE(NetworkText::listsOnlyLocalStub("search example\n"));
}

// Channel numbers follow each band's own numbering, so 5955 MHz is channel 1 again. A frequency
// outside the three bands (60480) has band 0.
TEST(WiFiMapping, FrequenciesWidthsGenerationsAndSecurity) {
    EXPECT_EQ(WiFiNl80211::channelOfFrequency(2412), 1);
    EXPECT_EQ(WiFiNl80211::channelOfFrequency(2484), 14);
    EXPECT_EQ(WiFiNl80211::channelOfFrequency(5180), 36);
    EXPECT_EQ(WiFiNl80211::channelOfFrequency(5955), 1);
    EXPECT_EQ(WiFiNl80211::bandOfFrequency(2437), 1);
    EXPECT_EQ(WiFiNl80211::bandOfFrequency(5745), 2);
    EXPECT_EQ(WiFiNl80211::bandOfFrequency(6115), 3);
    EXPECT_EQ(WiFiNl80211::bandOfFrequency(60480), 0);
    EXPECT_EQ(WiFiNl80211::phyModeOf(true, true, true, false, 2), 6);
    EXPECT_EQ(WiFiNl80211::phyModeOf(false, false, false, false, 1), 3);
    EXPECT_EQ(WiFiNl80211::phyModeOf(false, false, false, false, 2), 1);

    // Builds an element from a fixed prefix, the count of the given suite codes and one four-byte
    // entry per code, then puts a leading byte and the body length in front.
    const auto rsn = [](std::initializer_list<uint8_t> akms) {
        std::string body = {'\x01', '\x00', '\x00', '\x0f', '\xac', '\x04', '\x01', '\x00', '\x00', '\x0f', '\xac', '\x04'};
        body += static_cast<char>(akms.size());
        body += '\0';
        for (auto a : akms) body += std::string{'\x00', '\x0f', '\xac', static_cast<char>(a)};
        return std::string{'\x30', static_cast<char>(body.size())} + body;
    };
    // The codes match the securityLabel table: 4 is WPA2 Personal, 11 WPA3 Personal, 13 the mixed
    // WPA2/WPA3 mode and 9 WPA2 Enterprise. With no element, the flag alone chooses 1 (WEP) or 0
    // (open).
    EXPECT_EQ(WiFiNl80211::securityOf(rsn({2}), true), 4);
    EXPECT_EQ(WiFiNl80211::securityOf(rsn({8}), true), 11);
    EXPECT_EQ(WiFiNl80211::securityOf(rsn({2, 8}), true), 13);
    EXPECT_EQ(WiFiNl80211::securityOf(rsn({1}), true), 9);
    EXPECT_EQ(WiFiNl80211::securityOf(rsn({18}), true), 14);
    EXPECT_EQ(WiFiNl80211::securityOf("", true), 1);
    EXPECT_EQ(WiFiNl80211::securityOf("", false), 0);
    // The second byte claims a longer body than follows, so the result is the same as with no
    // element.
    EXPECT_EQ(WiFiNl80211::securityOf(std::string("\x30\x40\x01", 3), true), 1) << "a truncated element is ignored";
}

// The machine's own reading agrees with the kernel's tools.
TEST(NetworkInfoMachine, AgreesWithIpRouteAndResolvConf) {
    // This reads the live machine, so it checks agreement rather than fixed values. The interface
    // and router come from the words after "dev" and "via" in ip's default route.
    const auto info = NetworkInfo::collect();
    std::string route;
    if (FILE* p = ::popen("ip -4 route show default 2>/dev/null", "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p)) route += buffer;
        ::pclose(p);
    }
    // An empty reply from ip, whatever the cause, is taken as no default route.
    if (route.empty()) {
        EXPECT_FALSE(info.router) << "no default route, so no router";
    } else {
        std::istringstream words(route);
        std::string word, via, dev;
        while (words >> word) {
            if (word == "via") words >> via;
            if (word == "dev") words >> dev;
        }
        EXPECT_EQ(info.primaryInterface.value_or(""), dev);
        EXPECT_EQ(info.router.value_or(""), via);
        std::string addresses;
        if (FILE* p = ::popen(("ip -4 -o addr show dev " + dev + " 2>/dev/null").c_str(), "r")) {
            char buffer[512];
            while (fgets(buffer, sizeof buffer, p)) addresses += buffer;
            ::pclose(p);
        }
        ASSERT_TRUE(info.localIPv4);
        // ip -o prints each address as " address/prefix", so a leading space and a trailing slash
        // match the whole address, not part of a longer one.
        EXPECT_NE(addresses.find(" " + *info.localIPv4 + "/"), std::string::npos) << addresses;
    }
    std::ifstream resolv("/etc/resolv.conf");
    std::stringstream text;
    text << resolv.rdbuf();
    // A resolv.conf that lists only the local stub is not compared.
    if (!NetworkText::listsOnlyLocalStub(text.str())) {
        EXPECT_EQ(info.dnsServers, NetworkInfo::nameServers(text.str()));
    }
}

// The public-address lookup against a server on this machine, through the real HTTP client.
TEST(NetworkInfoPublicAddress, OnlyAShortTextWithStatus200IsAnAddress) {
    // The server answers each path with a fixed reply. A 200 with a short text (45 characters
    // pass, 46 fail) is returned after trimming. Markup, blank or binary bodies, an error status,
    // an unknown path, an oversized stream and an unparsable URL all give the same "Couldn't
    // reach" error.
    test::LoopbackHttpServer server;
    using Reply = test::LoopbackHttpServer::Reply;
    const auto answer = [](int status, std::string body) {
        Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    };
    server.route("/plain", answer(200, "203.0.113.7\r\n"));
    server.route("/v6", answer(200, "2001:db8::7\n"));
    server.route("/html", answer(200, "<html><body>Your address is 203.0.113.7</body></html>"));
    server.route("/long", answer(200, std::string(46, '1')));
    server.route("/exact", answer(200, std::string(45, '1')));
    server.route("/empty", answer(200, "  \n"));
    server.route("/error", answer(500, "203.0.113.7"));
    server.route("/binary", answer(200, "\xff\xfe"));
    Reply huge;
    // Far more than loopback socket buffers hold, so stopping early shows in what was written.
    huge.streamedBytes = 64'000'000;
    server.route("/huge", huge);

    auto client = HttpClient::makeDefault();
    // Each fetch goes through the real default HTTP client to the loopback server's URL for the
    // path.
    const auto fetch = [&](const std::string& path) { return NetworkInfo::fetchPublicIPv4(*client, server.url(path)); };
    const auto isUnavailable = [](const Expected<std::string>& r) {
        return !r && r.error().domain == NetworkInfo::publicIPErrorDomain &&
               r.error().description == "Couldn't reach the public-IP service.";
    };
    auto plain = fetch("/plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "203.0.113.7");
    // The text is returned as it came, without judging its form (an IPv6 text included).
    auto v6 = fetch("/v6");
    ASSERT_TRUE(v6);
    EXPECT_EQ(*v6, "2001:db8::7");
    EXPECT_TRUE(fetch("/exact"));
    for (const char* path : {"/html", "/long", "/empty", "/error", "/binary", "/huge", "/missing"})
        EXPECT_TRUE(isUnavailable(fetch(path))) << path;
    // Under half of the 64 MB stream was written, which shows the reading stopped once the reply
    // was too long.
    EXPECT_LT(server.streamedSoFar(), 32'000'000) << "the oversized answer was not read to its end";
    EXPECT_TRUE(isUnavailable(NetworkInfo::fetchPublicIPv4(*client, "not a url")));
}

}  // namespace
}  // namespace vantrel
