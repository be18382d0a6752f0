/*
 * Reads the state of the first wireless interface through generic netlink and turns the kernel's
 * figures into the small integer codes the network details use. read() finds the interface in
 * sysfs and checks that it is up. It then opens an nl80211 socket and sends five commands in turn,
 * each filling one shared Reply through its own callback. The mapping functions at the top then
 * derive channel, band, protocol generation and security from what the replies left behind.
 */
#include "platform/linux/WiFiNl80211.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::WiFiNl80211 {

// Each band counts 5 MHz steps from its own base: 2437 gives (2437-2407)/5 = 6, 5180 gives
// (5180-5000)/5 = 36, and 5955 gives (5955-5950)/5 = 1. 2484 and 5935 lie off those grids, so they
// are answered first by value.
int channelOfFrequency(int mhz) {
    if (mhz == 2484) return 14;
    if (mhz >= 2412 && mhz < 2484) return (mhz - 2407) / 5;
    if (mhz == 5935) return 2;
    if (mhz >= 5955 && mhz <= 7115) return (mhz - 5950) / 5;
    if (mhz >= 4910 && mhz <= 5925) return (mhz - 5000) / 5;
    return 0;
}

// Ranges are inclusive at both ends, so 2400 and 2500 both give 1. 5935 sits just past the 5 GHz
// range and is named explicitly so that it counts as 3.
int bandOfFrequency(int mhz) {
    if (mhz >= 2400 && mhz <= 2500) return 1;
    if (mhz == 5935 || (mhz >= 5955 && mhz <= 7125)) return 3;
    if (mhz >= 4900 && mhz <= 5925) return 2;
    return 0;
}

// 80+80 is reported as 4, the same label as 160, and both 20 MHz variants give 1.
int widthOfChannelWidth(int width) {
    switch (width) {
    case NL80211_CHAN_WIDTH_20_NOHT:
    case NL80211_CHAN_WIDTH_20: return 1;
    case NL80211_CHAN_WIDTH_40: return 2;
    case NL80211_CHAN_WIDTH_80: return 3;
    case NL80211_CHAN_WIDTH_80P80:
    case NL80211_CHAN_WIDTH_160: return 4;
    default: return 0;  // 5 and 10 MHz, 320 MHz and what comes later have no label
    }
}

// The newest generation whose flag is set wins, so a rate showing both HE and VHT MCS gives 6.
// Only when no flag is set does the band decide.
int phyModeOf(bool ht, bool vht, bool he, bool eht, int band) {
    if (eht) return 7;
    if (he) return 6;
    if (vht) return 5;
    if (ht) return 4;
    if (band == 1) return 3;
    if (band == 2 || band == 3) return 1;
    return 0;
}

// Walks the information elements once, collecting key-management flags from element 48 and from
// vendor element 221 with a fixed four-byte prefix, then picks one code. Any element-48 result
// outranks the vendor one, and -1 means the element was present but offered no recognised key
// management. Without either element, the privacy bit alone gives 1 or 0.
int securityOf(std::string_view ies, bool privacy) {
    bool rsn = false, wpa = false;
    bool psk = false, sae = false, dot1x = false, suiteB = false, owe = false;
    bool wpaPsk = false, wpaDot1x = false;
    // Each element: id, length, data. A truncated element ends the walk.
    while (ies.size() >= 2) {
        const auto id = static_cast<uint8_t>(ies[0]);
        const auto length = static_cast<uint8_t>(ies[1]);
        if (ies.size() < 2u + length) break;
        const std::string_view data = ies.substr(2, length);
        ies.remove_prefix(2u + length);
        // Reads two bytes little-endian: the bytes 0x02 0x01 give 0x0102.
        const auto u16 = [](std::string_view d, size_t at) {
            return static_cast<unsigned>(static_cast<uint8_t>(d[at])) |
                   (static_cast<unsigned>(static_cast<uint8_t>(d[at + 1])) << 8);
        };
        // version(2) group(4) pairwise count(2) + 4n, key management count(2) + 4m
        const auto keyManagement = [&](std::string_view body, auto&& each) {
            if (body.size() < 8) return;
            // Skips the 6 bytes of version and group suite. With one pairwise suite, at becomes
            // 6+2+4 = 12, the key count is read at 12, and the first suite starts at 14; the last
            // byte of each suite is the type passed to each.
            size_t at = 6;
            const unsigned pairwise = u16(body, at);
            at += 2 + 4u * pairwise;
            if (body.size() < at + 2) return;
            const unsigned count = u16(body, at);
            at += 2;
            // The count is trusted only as far as the body holds whole 4-byte suites.
            for (unsigned i = 0; i < count && body.size() >= at + 4; ++i, at += 4)
                each(static_cast<uint8_t>(body[at + 3]));
        };
        if (id == 48) {
            rsn = true;
            keyManagement(data, [&](uint8_t type) {
                switch (type) {
                case 1: case 3: case 5: dot1x = true; break;
                case 2: case 4: case 6: psk = true; break;
                case 8: case 9: case 24: case 25: sae = true; break;
                case 11: case 12: case 13: suiteB = true; break;
                case 18: owe = true; break;
                default: break;
                }
            });
        } else if (id == 221 && data.size() >= 4 && data.substr(0, 4) == std::string_view("\x00\x50\xF2\x01", 4)) {
            wpa = true;
            keyManagement(data.substr(4), [&](uint8_t type) {
                if (type == 1) wpaDot1x = true;
                if (type == 2) wpaPsk = true;
            });
        }
    }
    if (rsn) {
        // SAE together with PSK is checked before either alone, so a mixed network gets its own
        // code rather than 11 or 4.
        if (sae && psk) return 13;
        if (sae) return 11;
        if (suiteB) return 12;
        if (psk) return 4;
        if (dot1x) return 9;
        if (owe) return 14;
        return -1;
    }
    if (wpa) {
        if (wpaPsk) return 2;
        if (wpaDot1x) return 7;
        return -1;
    }
    return privacy ? 1 : 0;
}

namespace {

// The first network interface that the kernel marks as wireless.
std::optional<std::string> firstWirelessInterface() {
    DIR* dir = ::opendir("/sys/class/net");
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (::access(("/sys/class/net/" + name + "/wireless").c_str(), F_OK) == 0 ||
            ::access(("/sys/class/net/" + name + "/phy80211").c_str(), F_OK) == 0) {
            // readdir order is unspecified, so the smallest name is kept to make the choice stable
            // from one call to the next.
            if (!found || name < *found) found = name;
        }
    }
    ::closedir(dir);
    return found;
}

struct SocketDeleter {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;

// Shared by all five request callbacks of one read(). reading receives what maps straight into the
// result, while the other fields hold raw figures that read() converts afterwards.
struct Reply {
    WiFiReading* reading = nullptr;
    int frequency = 0;
    bool ht = false, vht = false, he = false, eht = false;
    std::string ies;
    bool privacy = false;
    // Set by the first BSS whose status is associated; later scan entries are then ignored.
    bool associated = false;
};

// Completion state shared with request(): it starts at 1, a finish or ack sets it to 0, and failed
// stores a negative error. Either change ends the receive loop.
int finished(nl_msg*, void* arg) {
    *static_cast<int*>(arg) = 0;
    return NL_SKIP;
}
// Returns NL_STOP so no further messages of this request reach the handler. An error field that is
// not negative is still recorded as -1.
int failed(sockaddr_nl*, nlmsgerr* error, void* arg) {
    *static_cast<int*>(arg) = error->error < 0 ? error->error : -1;
    return NL_STOP;
}

// Sends one nl80211 command for `ifindex` and feeds every answer to `handler`.
bool request(nl_sock* sock, int family, int command, bool dump, int ifindex, int (*handler)(nl_msg*, void*),
             void* arg) {
    // Builds and sends one message, then receives until the state changes. The result is true only
    // when the send and every receive succeeded and the kernel signalled finish or ack.
    nl_msg* msg = nlmsg_alloc();
    if (!msg) return false;
    genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, dump ? NLM_F_DUMP : 0, static_cast<uint8_t>(command), 0);
    // An ifindex of 0 leaves the attribute out, as the regulatory query does, so that command is
    // not tied to an interface.
    if (ifindex > 0) nla_put_u32(msg, NL80211_ATTR_IFINDEX, static_cast<uint32_t>(ifindex));
    nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
    if (!cb) {
        nlmsg_free(msg);
        return false;
    }
    int state = 1;
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, handler, arg);
    nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, finished, &state);
    nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, finished, &state);
    nl_cb_err(cb, NL_CB_CUSTOM, failed, &state);
    bool ok = nl_send_auto(sock, msg) >= 0;
    // The socket has a receive time-out, so a kernel that never answers cannot hang the reading.
    while (ok && state > 0)
        if (nl_recvmsgs(sock, cb) < 0) ok = false;
    nl_cb_put(cb);
    nlmsg_free(msg);
    return ok && state == 0;
}

int onInterface(nl_msg* msg, void* arg) {
    auto* reply = static_cast<Reply*>(arg);
    nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr);
    // The SSID is copied with its attribute length because it is raw bytes, not a terminated
    // string.
    if (attrs[NL80211_ATTR_SSID] && nla_len(attrs[NL80211_ATTR_SSID]) > 0)
        reply->reading->ssid = std::string(static_cast<const char*>(nla_data(attrs[NL80211_ATTR_SSID])),
                                           static_cast<size_t>(nla_len(attrs[NL80211_ATTR_SSID])));
    if (attrs[NL80211_ATTR_WIPHY_FREQ]) reply->frequency = static_cast<int>(nla_get_u32(attrs[NL80211_ATTR_WIPHY_FREQ]));
    if (attrs[NL80211_ATTR_CHANNEL_WIDTH])
        reply->reading->channelWidth = widthOfChannelWidth(static_cast<int>(nla_get_u32(attrs[NL80211_ATTR_CHANNEL_WIDTH])));
    return NL_SKIP;
}

std::string hardwareText(const nlattr* attribute) {
    // Only a 6-byte attribute is formatted; anything else gives an empty string. The 18-byte
    // buffer holds 17 characters plus the terminator.
    if (!attribute || nla_len(attribute) != 6) return {};
    const auto* b = static_cast<const uint8_t*>(nla_data(attribute));
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

int onStation(nl_msg* msg, void* arg) {
    auto* reply = static_cast<Reply*>(arg);
    nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr);
    // Only the first station carrying station info is used: once a BSSID is recorded, later
    // entries of the dump are skipped.
    if (!attrs[NL80211_ATTR_STA_INFO] || reply->reading->bssid) return NL_SKIP;
    if (auto bssid = hardwareText(attrs[NL80211_ATTR_MAC]); !bssid.empty()) reply->reading->bssid = bssid;
    nlattr* info[NL80211_STA_INFO_MAX + 1] = {};
    if (nla_parse_nested(info, NL80211_STA_INFO_MAX, attrs[NL80211_ATTR_STA_INFO], nullptr) != 0) return NL_SKIP;
    // The signal byte is reinterpreted as signed, so 0xC4 reads as -60.
    if (info[NL80211_STA_INFO_SIGNAL]) reply->reading->rssi = static_cast<int8_t>(nla_get_u8(info[NL80211_STA_INFO_SIGNAL]));
    // The 32-bit rate is preferred when present, so a value of 8667 becomes 866.7 Mbps.
    if (info[NL80211_STA_INFO_TX_BITRATE]) {
        nlattr* rate[NL80211_RATE_INFO_MAX + 1] = {};
        if (nla_parse_nested(rate, NL80211_RATE_INFO_MAX, info[NL80211_STA_INFO_TX_BITRATE], nullptr) == 0) {
            // Units of 100 kbit/s.
            if (rate[NL80211_RATE_INFO_BITRATE32])
                reply->reading->txRateMbps = nla_get_u32(rate[NL80211_RATE_INFO_BITRATE32]) / 10.0;
            else if (rate[NL80211_RATE_INFO_BITRATE])
                reply->reading->txRateMbps = nla_get_u16(rate[NL80211_RATE_INFO_BITRATE]) / 10.0;
            // The generation flags come from which MCS attribute the rate carries, not from its
            // value.
            reply->ht = rate[NL80211_RATE_INFO_MCS] != nullptr;
            reply->vht = rate[NL80211_RATE_INFO_VHT_MCS] != nullptr;
            reply->he = rate[NL80211_RATE_INFO_HE_MCS] != nullptr;
#ifdef NL80211_RATE_INFO_EHT_MCS
            reply->eht = rate[NL80211_RATE_INFO_EHT_MCS] != nullptr;
#endif
        }
    }
    return NL_SKIP;
}

int onSurvey(nl_msg* msg, void* arg) {
    auto* reply = static_cast<Reply*>(arg);
    nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr);
    if (!attrs[NL80211_ATTR_SURVEY_INFO]) return NL_SKIP;
    nlattr* survey[NL80211_SURVEY_INFO_MAX + 1] = {};
    if (nla_parse_nested(survey, NL80211_SURVEY_INFO_MAX, attrs[NL80211_ATTR_SURVEY_INFO], nullptr) != 0) return NL_SKIP;
    // Of the per-channel survey entries, only one marked in use supplies noise; if several were
    // marked, the last one would win.
    if (survey[NL80211_SURVEY_INFO_IN_USE] && survey[NL80211_SURVEY_INFO_NOISE])
        reply->reading->noise = static_cast<int8_t>(nla_get_u8(survey[NL80211_SURVEY_INFO_NOISE]));
    return NL_SKIP;
}

int onScan(nl_msg* msg, void* arg) {
    auto* reply = static_cast<Reply*>(arg);
    nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr);
    // Scan results arrive one BSS per message. Once the associated one is found, the rest are
    // skipped.
    if (!attrs[NL80211_ATTR_BSS] || reply->associated) return NL_SKIP;
    nlattr* bss[NL80211_BSS_MAX + 1] = {};
    if (nla_parse_nested(bss, NL80211_BSS_MAX, attrs[NL80211_ATTR_BSS], nullptr) != 0) return NL_SKIP;
    if (!bss[NL80211_BSS_STATUS] || nla_get_u32(bss[NL80211_BSS_STATUS]) != NL80211_BSS_STATUS_ASSOCIATED)
        return NL_SKIP;
    reply->associated = true;
    if (bss[NL80211_BSS_INFORMATION_ELEMENTS])
        reply->ies.assign(static_cast<const char*>(nla_data(bss[NL80211_BSS_INFORMATION_ELEMENTS])),
                          static_cast<size_t>(nla_len(bss[NL80211_BSS_INFORMATION_ELEMENTS])));
    // Bit 0x10 of the capability field sets privacy. securityOf uses it only when neither security
    // element is found.
    if (bss[NL80211_BSS_CAPABILITY]) reply->privacy = (nla_get_u16(bss[NL80211_BSS_CAPABILITY]) & 0x10) != 0;
    return NL_SKIP;
}

int onRegulatory(nl_msg* msg, void* arg) {
    auto* reply = static_cast<Reply*>(arg);
    nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr);
    if (attrs[NL80211_ATTR_REG_ALPHA2] && !reply->reading->countryCode) {
        const auto* text = static_cast<const char*>(nla_data(attrs[NL80211_ATTR_REG_ALPHA2]));
        // strnlen bounds the length by the attribute's size, so a code without a terminator is not
        // read past its end. An empty code leaves countryCode unset for a later reply.
        const std::string code(text, strnlen(text, static_cast<size_t>(nla_len(attrs[NL80211_ATTR_REG_ALPHA2]))));
        if (!code.empty()) reply->reading->countryCode = code;
    }
    return NL_SKIP;
}

bool interfaceIsUp(const std::string& name) {
    const int fd = ::open(("/sys/class/net/" + name + "/flags").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    // The sysfs flags file holds hex text such as 0x1003. strtoul with base 16 accepts the 0x
    // prefix, and that value has the IFF_UP bit set.
    return (std::strtoul(text, nullptr, 16) & IFF_UP) != 0;
}

}  // namespace

std::optional<WiFiReading> read() {
    const auto name = firstWirelessInterface();
    if (!name) return std::nullopt;
    WiFiReading reading;
    reading.interfaceName = *name;
    reading.poweredOn = interfaceIsUp(*name);
    // A powered-off radio is still reported, with only its name and power state.
    if (!reading.poweredOn) return reading;

    Socket sock(nl_socket_alloc());
    // From here on, every failure returns the partial reading rather than nullopt, so a machine
    // with a wireless interface gets a reading.
    if (!sock || genl_connect(sock.get()) != 0) return reading;
    timeval timeout{1, 0};
    ::setsockopt(nl_socket_get_fd(sock.get()), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int family = genl_ctrl_resolve(sock.get(), "nl80211");
    const int ifindex = static_cast<int>(if_nametoindex(name->c_str()));
    if (family < 0 || ifindex == 0) return reading;

    Reply reply;
    reply.reading = &reading;
    // The request results are not checked: a failed request just leaves its fields as they were.
    // The regulatory query passes ifindex 0.
    request(sock.get(), family, NL80211_CMD_GET_INTERFACE, false, ifindex, onInterface, &reply);
    request(sock.get(), family, NL80211_CMD_GET_STATION, true, ifindex, onStation, &reply);
    request(sock.get(), family, NL80211_CMD_GET_SURVEY, true, ifindex, onSurvey, &reply);
    request(sock.get(), family, NL80211_CMD_GET_SCAN, true, ifindex, onScan, &reply);
    request(sock.get(), family, NL80211_CMD_GET_REG, false, 0, onRegulatory, &reply);

    if (reply.frequency > 0) {
        reading.hasChannel = true;
        reading.channelNumber = channelOfFrequency(reply.frequency);
        reading.channelBand = bandOfFrequency(reply.frequency);
    } else {
        // Without a frequency, the width from GET_INTERFACE is dropped too, so no channel figures
        // are reported.
        reading.channelWidth = 0;
    }
    // The band from the frequency decides the fallback generation: a 2.4 GHz link with no MCS
    // flags gives 3.
    reading.phyMode = phyModeOf(reply.ht, reply.vht, reply.he, reply.eht, reading.channelBand);
    // Without an association there is no access point to judge; its security stays unknown.
    if (reply.associated) reading.security = securityOf(reply.ies, reply.privacy);
    return reading;
}

}  // namespace vantrel::WiFiNl80211
