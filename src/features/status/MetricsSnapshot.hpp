#pragma once
// One collection of system status: processor, memory, the startup volume, disk and network
// throughput, graphics, batteries, temperatures and power, with the health score and its message.
// Its JSON form (keys = field names) is what `vantrel-cli status --json` prints. Unknown values are
// never left out: each field is present with its neutral value (0, −1, "" or an empty list).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Expected.hpp"

namespace vantrel {

struct HardwareInfo {
    std::string model;
    std::string cpuModel;
    std::string totalRAM;
    std::string osVersion;
    bool operator==(const HardwareInfo&) const = default;
};

struct CPUStatus {
    double usage = 0;  // percent 0…100 of processor time not idle since the previous collection
    std::vector<double> perCore;
    int64_t coreCount = 0;
    int64_t logicalCPU = 0;  // 0 when the load counters could not be read
    bool operator==(const CPUStatus&) const = default;
};

struct MemoryStatus {
    uint64_t used = 0;
    uint64_t total = 0;
    uint64_t available = 0;
    double usedPercent = 0;
    std::string pressure = "normal";  // "normal", "warn" or "critical"
    bool operator==(const MemoryStatus&) const = default;
};

struct DiskStatus {
    std::string mount;
    uint64_t used = 0;
    uint64_t total = 0;
    double usedPercent = 0;
    bool operator==(const DiskStatus&) const = default;
};

struct DiskIOStatus {
    double readRate = 0;  // binary megabytes per second
    double writeRate = 0;
    bool operator==(const DiskIOStatus&) const = default;
};

struct NetworkStatus {
    std::string name;
    double rxRateMBs = 0;  // binary megabytes per second
    double txRateMBs = 0;
    std::string ip;  // first numeric non-loopback address, "" when none
    bool operator==(const NetworkStatus&) const = default;
};

struct GPUStatus {
    std::string name;
    double usage = -1;  // percent, −1 = unknown
    double memoryUsed = 0;
    double memoryTotal = 0;
    int64_t coreCount = 0;
    std::string note;  // "VRAM …", Metal support, vendor, joined with " · "
    bool operator==(const GPUStatus&) const = default;
};

struct BatteryStatus {
    double percent = 0;
    std::string status;  // "Charging", "Charged", "On Power" or "Discharging"
    int64_t cycleCount = 0;
    int64_t capacity = 0;  // full-charge capacity in percent of design, 0 = unknown
    bool operator==(const BatteryStatus&) const = default;
};

struct ThermalStatus {
    double cpuTemp = 0;  // °C
    double batteryTemp = 0;
    int64_t fanSpeed = 0;  // rpm
    int64_t fanCount = 0;
    double systemPower = 0;  // W
    double adapterPower = 0;
    double batteryPower = 0;  // W, positive while the battery drains
    bool operator==(const ThermalStatus&) const = default;
};

struct MetricsSnapshot {
    using Date = std::chrono::system_clock::time_point;

    Date collectedAt{};
    std::string host;
    uint64_t uptimeSeconds = 0;
    HardwareInfo hardware;
    int64_t healthScore = 100;
    std::string healthScoreMsg = "Excellent";
    CPUStatus cpu;
    MemoryStatus memory;
    std::vector<DiskStatus> disks;
    DiskIOStatus diskIO;
    std::vector<NetworkStatus> network;
    std::vector<GPUStatus> gpu;
    std::vector<BatteryStatus> batteries;
    ThermalStatus thermal;
    bool operator==(const MetricsSnapshot&) const = default;
};

// JSON encoding: one object per record, one member per field under its name, in declared order for
// callers that keep insertion order. `collectedAt` is ISO 8601 in UTC with whole seconds and "Z".
// Non-finite numbers are encoded as they are; the printer refuses them.
nlohmann::json toJSON(const HardwareInfo& value);
nlohmann::json toJSON(const CPUStatus& value);
nlohmann::json toJSON(const MemoryStatus& value);
nlohmann::json toJSON(const DiskStatus& value);
nlohmann::json toJSON(const DiskIOStatus& value);
nlohmann::json toJSON(const NetworkStatus& value);
nlohmann::json toJSON(const GPUStatus& value);
nlohmann::json toJSON(const BatteryStatus& value);
nlohmann::json toJSON(const ThermalStatus& value);
nlohmann::json toJSON(const MetricsSnapshot& value);

// Strict decoding: every key is required and must hold a value of its field's type (an integer
// field takes only integers in range, an unsigned field no negative number; a floating field any
// number); a failure names the offending key path. Members that are not fields are ignored.
template <class T>
Expected<T> fromJSON(const nlohmann::json& json);
template <> Expected<HardwareInfo> fromJSON<HardwareInfo>(const nlohmann::json& json);
template <> Expected<CPUStatus> fromJSON<CPUStatus>(const nlohmann::json& json);
template <> Expected<MemoryStatus> fromJSON<MemoryStatus>(const nlohmann::json& json);
template <> Expected<DiskStatus> fromJSON<DiskStatus>(const nlohmann::json& json);
template <> Expected<DiskIOStatus> fromJSON<DiskIOStatus>(const nlohmann::json& json);
template <> Expected<NetworkStatus> fromJSON<NetworkStatus>(const nlohmann::json& json);
template <> Expected<GPUStatus> fromJSON<GPUStatus>(const nlohmann::json& json);
template <> Expected<BatteryStatus> fromJSON<BatteryStatus>(const nlohmann::json& json);
template <> Expected<ThermalStatus> fromJSON<ThermalStatus>(const nlohmann::json& json);
template <> Expected<MetricsSnapshot> fromJSON<MetricsSnapshot>(const nlohmann::json& json);

// ISO 8601 "YYYY-MM-DDTHH:MM:SSZ" (fraction of a second dropped) and its strict reverse, which also
// accepts a fraction of a second.
std::string iso8601(MetricsSnapshot::Date date);
Expected<MetricsSnapshot::Date> parseISO8601(const std::string& text);

// Hashing over all fields in declared order.
size_t hashValue(const HardwareInfo& value);
size_t hashValue(const CPUStatus& value);
size_t hashValue(const MemoryStatus& value);
size_t hashValue(const DiskStatus& value);
size_t hashValue(const DiskIOStatus& value);
size_t hashValue(const NetworkStatus& value);
size_t hashValue(const GPUStatus& value);
size_t hashValue(const BatteryStatus& value);
size_t hashValue(const ThermalStatus& value);
size_t hashValue(const MetricsSnapshot& value);

}  // namespace vantrel

#define VANTREL_STATUS_HASH(Type)                                                                 \
    namespace std {                                                                               \
    template <>                                                                                   \
    struct hash<vantrel::Type> {                                                                  \
        size_t operator()(const vantrel::Type& value) const { return vantrel::hashValue(value); } \
    };                                                                                            \
    }
VANTREL_STATUS_HASH(HardwareInfo)
VANTREL_STATUS_HASH(CPUStatus)
VANTREL_STATUS_HASH(MemoryStatus)
VANTREL_STATUS_HASH(DiskStatus)
VANTREL_STATUS_HASH(DiskIOStatus)
VANTREL_STATUS_HASH(NetworkStatus)
VANTREL_STATUS_HASH(GPUStatus)
VANTREL_STATUS_HASH(BatteryStatus)
VANTREL_STATUS_HASH(ThermalStatus)
VANTREL_STATUS_HASH(MetricsSnapshot)
#undef VANTREL_STATUS_HASH
