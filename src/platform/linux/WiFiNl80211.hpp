#pragma once
// The Wi-Fi radio through nl80211: the first wireless interface's network name, access point,
// channel, signal, noise, rate, protocol generation, security and regulatory country. The mappings
// from the kernel's figures to the values the network details use are separate, so they can be
// exercised on a machine without a radio.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/NetworkSources.hpp"

namespace vantrel::WiFiNl80211 {

// The first wireless interface's reading; absent when the machine has no wireless interface.
std::optional<WiFiReading> read();

// Channel number of a centre frequency in MHz (0 when it lies in no known band).
int channelOfFrequency(int megahertz);
// 1 = 2.4 GHz, 2 = 5 GHz, 3 = 6 GHz, 0 otherwise.
int bandOfFrequency(int megahertz);
// nl80211's channel width (enum nl80211_chan_width) as 1 = 20, 2 = 40, 3 = 80, 4 = 160 MHz, 0 otherwise.
int widthOfChannelWidth(int nl80211Width);
// The protocol generation of the transmit rate: 7 EHT, 6 HE, 5 VHT, 4 HT, else 3 (802.11g) on
// 2.4 GHz and 1 (802.11a) on 5 GHz; 0 without a band.
int phyModeOf(bool ht, bool vht, bool he, bool eht, int band);
// The security of an access point from its information elements and its privacy capability bit.
int securityOf(std::string_view informationElements, bool privacy);

}  // namespace vantrel::WiFiNl80211
