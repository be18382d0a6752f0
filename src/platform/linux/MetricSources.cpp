// The Linux status sources: /proc and /sys text handed to the parsers of MetricSourcesText.cpp,
// statvfs for volumes and getifaddrs for interface addresses. Nothing here invents a figure: what the
// kernel does not expose is reported as absent.
#include <dirent.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "platform/MetricSources.hpp"
#include "platform/Paths.hpp"
#include "platform/linux/KernelText.hpp"

namespace vantrel {

namespace {

// Kernel text files are small; the cap only guards against a path that is not what it should be.
constexpr size_t maximumTextSize = 4 * 1024 * 1024;

// Every kernel text read goes through here with the 4 MiB cap, so callers see either the text or
// nothing.
std::optional<std::string> readText(const std::string& path) {
    return KernelText::read(path, maximumTextSize, KernelText::Overflow::refuse);
}

// Returns nothing only when the folder cannot be opened; an empty folder gives an empty list. The
// order is whatever readdir yields, which is why callers sort.
std::optional<std::vector<std::string>> listNames(const std::string& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

std::string linkTarget(const std::string& path) {
    char buffer[4096];
    // One byte is held back, so a target that fills the buffer comes back cut short. A path that
    // is not a link, or cannot be read, gives an empty string.
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Trims any trailing whitespace, the kernel's line feed included, but only spaces and tabs at the
// front; a missing file gives an empty string.
std::string trimmed(std::optional<std::string> text) {
    if (!text) return {};
    std::string value = *text;
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    const auto start = value.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : value.substr(start);
}

// "hwmon10" after "hwmon9": entries with a numeric suffix sort by that number.
bool naturalLess(const std::string& a, const std::string& b) {
    // Splits off the trailing run of digits: "hwmon10" becomes "hwmon" and "10", and a name with
    // no digits gets an empty number.
    auto split = [](const std::string& s) {
        size_t digits = s.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
        return std::pair<std::string, std::string>{s.substr(0, digits), s.substr(digits)};
    };
    const auto [prefixA, numberA] = split(a);
    const auto [prefixB, numberB] = split(b);
    if (prefixA != prefixB) return prefixA < prefixB;
    // Within one prefix, the shorter number sorts first, so "9" comes before "10". Leading zeros
    // lengthen a number, so "a01" sorts after "a9".
    if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
    return numberA < numberB;
}

std::vector<std::string> sortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

// "temp3_input" → 3 for prefix "temp" and suffix "_input"; nothing for other names.
std::optional<int> attributeIndex(const std::string& name, std::string_view prefix, std::string_view suffix) {
    // Requires at least one character between prefix and suffix, so "temp_input" is rejected here.
    if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Allowing at most six digits keeps stoi within int range; "temp1234567_input" is rejected.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(digits);
}

bool isCardName(const std::string& name) {
    // Only "card" followed by digits, such as card0, passes; connector entries such as
    // card0-HDMI-A-1 are skipped.
    return name.size() > 4 && name.compare(0, 4, "card") == 0 &&
           std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Reads every figure afresh on each call and keeps no state beyond fixed folder paths, so one
// const instance can be shared. Only /proc and /sys paths are prefixed with root_; sysconf,
// statvfs, getifaddrs and the host name always describe the running machine.
class LinuxMetricSources final : public MetricSources {
public:
    // `root` is "" for the machine itself, or a folder that stands in for "/".
    explicit LinuxMetricSources(std::string root)
        : root_(std::move(root)),
          hwmonFolder_(root_ + "/sys/class/hwmon"),
          powerSupplyFolder_(root_ + "/sys/class/power_supply"),
          drmFolder_(root_ + "/sys/class/drm") {}

    std::optional<CPUTicks> processorTicks() const override {
        const auto text = readText(root_ + "/proc/stat");
        return text ? MetricText::parseProcessorTicks(*text) : std::nullopt;
    }

    int activeProcessorCount() const override {
        const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf returns -1 on failure; that result, or any count outside int range, falls back
        // to one processor.
        return count >= 1 && count <= std::numeric_limits<int>::max() ? static_cast<int>(count) : 1;
    }

    uint64_t physicalMemory() const override {
        // MemTotal from meminfo under root_ is preferred. The sysconf fallback always describes
        // the running machine, even when root_ is set, and gives 0 if either value is unavailable.
        if (const auto text = readText(root_ + "/proc/meminfo"))
            if (const auto info = MetricText::parseMemoryInfo(*text)) return info->totalBytes;
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
    }

    std::optional<VMStatistics> vmStatistics() const override {
        const auto text = readText(root_ + "/proc/meminfo");
        if (!text) return std::nullopt;
        const auto info = MetricText::parseMemoryInfo(*text);
        if (!info) return std::nullopt;
        // The page size always comes from sysconf on the running machine; a failing sysconf
        // returns -1, which vmStatistics rejects.
        return MetricText::vmStatistics(*info, ::sysconf(_SC_PAGESIZE));
    }

    std::optional<int> memoryPressureLevel() const override {
        const auto text = readText(root_ + "/proc/pressure/memory");
        return text ? MetricText::parseMemoryPressure(*text) : std::nullopt;
    }

    std::optional<int64_t> bootTime() const override {
        const auto text = readText(root_ + "/proc/stat");
        return text ? MetricText::parseBootTime(*text) : std::nullopt;
    }

    std::optional<VolumeCapacity> volumeCapacity(const std::string& path) const override {
        struct statvfs info {};
        // The path is used as given, without root_, so capacities are those of the running
        // machine. A failing statvfs gives nothing.
        if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
        // f_frsize is the unit of the block counts; f_bsize is used only when it is zero.
        const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
        // A product that overflows uint64, or exceeds int64, leaves that figure absent rather than
        // wrapping; the other figure is still filled.
        auto bytes = [unit](uint64_t blocks) -> std::optional<int64_t> {
            uint64_t product = 0;
            if (__builtin_mul_overflow(blocks, unit, &product) ||
                product > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return std::nullopt;
            return static_cast<int64_t>(product);
        };
        VolumeCapacity capacity;
        capacity.total = bytes(info.f_blocks);
        // What an unprivileged user may still write, as df reports it; the blocks reserved for the
        // superuser are not available to the user's work.
        capacity.available = bytes(info.f_bavail);
        return capacity;
    }

    std::optional<std::vector<std::optional<plist::Dictionary>>> powerSources() const override {
        const auto supplies = readPowerSupplies();
        if (!supplies) return std::nullopt;
        return MetricText::powerSourceDescriptions(*supplies);
    }

    std::optional<plist::Dictionary> smartBatteryProperties() const override {
        const auto supplies = readPowerSupplies();
        if (!supplies) return std::nullopt;
        return MetricText::smartBatteryProperties(*supplies);
    }

    std::vector<std::string> dieTemperatureSensors() const override {
        std::vector<std::string> found;
        // A missing hwmon folder yields an empty list rather than nothing.
        const auto chips = listNames(hwmonFolder_);
        if (!chips) return found;
        for (const auto& chip : sortedNames(*chips)) {
            const std::string folder = hwmonFolder_ + "/" + chip;
            const std::string name = trimmed(readText(folder + "/name"));
            const auto attributes = listNames(folder);
            // Chips without a name are skipped, since dieSensors chooses sensors by chip name.
            if (name.empty() || !attributes) continue;
            std::vector<MetricText::TemperatureSensor> sensors;
            for (const auto& attribute : sortedNames(*attributes)) {
                const auto index = attributeIndex(attribute, "temp", "_input");
                if (!index) continue;
                // The paths are rebuilt from the parsed index; a sensor without a label file gets
                // an empty label.
                const std::string prefix = folder + "/temp" + std::to_string(*index);
                sensors.push_back({trimmed(readText(prefix + "_label")), prefix + "_input"});
            }
            for (auto& sensor : MetricText::dieSensors(name, sensors)) found.push_back(std::move(sensor));
        }
        return found;
    }

    std::optional<double> temperature(const std::string& sensor) const override {
        const auto text = readText(sensor);
        if (!text) return std::nullopt;
        const auto millidegrees = MetricText::parseInteger(*text);
        if (!millidegrees) return std::nullopt;
        // hwmon reports millidegrees Celsius, so 45000 becomes 45.0.
        return static_cast<double>(*millidegrees) / 1000.0;
    }

    std::optional<std::vector<plist::Dictionary>> blockStorageStatistics() const override {
        const auto devices = listNames(root_ + "/sys/block");
        const auto text = readText(root_ + "/proc/diskstats");
        if (!devices || !text) return std::nullopt;
        // Whole physical disks only: partitions, device-mapper and md volumes, loop and zram devices
        // would count bytes that also pass through a disk (or never reach one). The virtual ones live
        // under /sys/devices/virtual.
        std::set<std::string> wholeDisks;
        for (const auto& device : *devices) {
            // A link target containing /virtual/ marks a virtual device. An unreadable link gives
            // an empty target, and the device is kept.
            if (linkTarget(root_ + "/sys/block/" + device).find("/virtual/") != std::string::npos) continue;
            std::string name = device;
            std::replace(name.begin(), name.end(), '!', '/');  // "cciss!c0d0" is "cciss/c0d0" in diskstats
            wholeDisks.insert(name);
        }
        // Lines in diskstats whose names are not in this set, partitions among them, are dropped
        // by blockStorageStatistics.
        return MetricText::blockStorageStatistics(MetricText::parseDiskStats(*text), wholeDisks);
    }

    std::optional<std::string> displaysReport() const override {
        const auto names = listNames(drmFolder_);
        if (!names) return std::nullopt;
        std::vector<MetricText::GraphicsCard> cards;
        for (const auto& name : sortedNames(*names)) {
            if (!isCardName(name)) continue;
            const std::string device = drmFolder_ + "/" + name + "/device";
            MetricText::GraphicsCard card;
            card.card = name;
            card.vendorID = trimmed(readText(device + "/vendor"));
            card.deviceID = trimmed(readText(device + "/device"));
            // The driver name is the last component of the driver link's target; it is empty when
            // there is no link.
            card.driver = baseName(linkTarget(device + "/driver"));
            // A VRAM size that is missing, unparsable or not positive leaves vramBytes unset.
            if (const auto text = readText(device + "/mem_info_vram_total"))
                if (const auto vram = MetricText::parseInteger(*text); vram && *vram > 0)
                    card.vramBytes = static_cast<uint64_t>(*vram);
            cards.push_back(std::move(card));
        }
        return MetricText::displaysReport(cards);
    }

    std::optional<std::vector<plist::Dictionary>> acceleratorStatistics() const override {
        const auto names = listNames(drmFolder_);
        if (!names) return std::nullopt;
        std::vector<plist::Dictionary> statistics;
        // Every card gets an entry, even an empty dictionary, so the list runs in the same card
        // order as displaysReport.
        for (const auto& name : sortedNames(*names)) {
            if (!isCardName(name)) continue;
            plist::Dictionary performance;
            // Only some drivers publish a utilisation figure (amdgpu does); the others stay silent.
            if (const auto text = readText(drmFolder_ + "/" + name + "/device/gpu_busy_percent"))
                if (const auto busy = MetricText::parseInteger(*text)) performance["Device Utilization %"] = *busy;
            statistics.push_back(std::move(performance));
        }
        return statistics;
    }

    std::optional<std::string> powerReport() const override {
        const auto chips = listNames(hwmonFolder_);
        if (!chips) return std::nullopt;
        std::vector<MetricText::FanReading> fans;
        for (const auto& chip : sortedNames(*chips)) {
            const std::string folder = hwmonFolder_ + "/" + chip;
            const auto attributes = listNames(folder);
            if (!attributes) continue;
            const std::string name = trimmed(readText(folder + "/name"));
            for (const auto& attribute : sortedNames(*attributes)) {
                const auto index = attributeIndex(attribute, "fan", "_input");
                if (!index) continue;
                const auto text = readText(folder + "/" + attribute);
                if (!text) continue;
                // Unreadable or unparsable readings are skipped. The fan is labelled by the chip's
                // name file when present, else by its hwmon folder name.
                if (const auto rpm = MetricText::parseInteger(*text))
                    fans.push_back({name.empty() ? chip : name, *index, *rpm});
            }
        }
        return MetricText::powerReport(fans);
    }

    std::optional<InterfaceCounters> interfaceCounters() const override {
        const auto text = readText(root_ + "/proc/net/dev");
        return text ? MetricText::parseNetworkDevices(*text) : std::nullopt;
    }

    std::optional<std::vector<InterfaceAddress>> interfaceAddresses() const override {
        ifaddrs* list = nullptr;
        // The interface list is always the running machine's; root_ plays no part here.
        if (::getifaddrs(&list) != 0) return std::nullopt;
        std::vector<InterfaceAddress> addresses;
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
            const int family = entry->ifa_addr->sa_family;
            if (family != AF_INET && family != AF_INET6) continue;
            // getnameinfo needs the sockaddr length that matches the family.
            const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            char host[NI_MAXHOST] = {};
            // NI_NUMERICHOST renders the address as text without any lookup; an entry that cannot
            // be rendered is skipped.
            if (::getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
            addresses.push_back({entry->ifa_name, host});
        }
        ::freeifaddrs(list);
        return addresses;
    }

    // Always the running machine's name, whatever root_ is.
    std::string hostName() const override { return Paths::hostName(); }

private:
    const std::string root_;
    const std::string hwmonFolder_;
    const std::string powerSupplyFolder_;
    const std::string drmFolder_;

    // Every supply's uevent properties, in name order. Older kernels leave TYPE out of the uevent
    // text; the type attribute has it.
    std::optional<std::vector<MetricText::PowerSupply>> readPowerSupplies() const {
        const auto names = listNames(powerSupplyFolder_);
        if (!names) return std::nullopt;
        std::vector<MetricText::PowerSupply> supplies;
        for (const auto& name : sortedNames(*names)) {
            const std::string folder = powerSupplyFolder_ + "/" + name;
            const auto uevent = readText(folder + "/uevent");
            // A supply whose uevent cannot be read is left out of the list.
            if (!uevent) continue;
            auto supply = MetricText::parsePowerSupply(*uevent);
            // A TYPE already present in the uevent wins over the type file; an empty type file
            // adds nothing.
            if (supply.count("TYPE") == 0) {
                const std::string type = trimmed(readText(folder + "/type"));
                if (!type.empty()) supply["TYPE"] = type;
            }
            supplies.push_back(std::move(supply));
        }
        return supplies;
    }
};

}  // namespace

std::shared_ptr<const MetricSources> MetricSources::system() {
    // One instance for the whole process, built on first call; its empty root leaves every path
    // absolute.
    static const auto sources = std::make_shared<const LinuxMetricSources>("");
    return sources;
}

std::shared_ptr<const MetricSources> MetricSources::readingFilesBelow(const std::string& root) {
    // Trailing slashes are trimmed so paths join as root plus "/proc/..."; a root of "/" becomes
    // empty and reads the machine itself.
    std::string folder = root;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return std::make_shared<const LinuxMetricSources>(folder);
}

}  // namespace vantrel
