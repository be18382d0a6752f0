/*
 * Converts status snapshots and their parts to and from JSON and hashes them field by field. Dates
 * travel as UTC text of the form YYYY-MM-DDTHH:MM:SSZ; encoding writes whole seconds, while
 * decoding also accepts up to nine fraction digits. Decoding builds one Reader per JSON object,
 * which records only the first failure with its dotted key path; each fromJSONAt reads every field
 * in encoding order, and finish then returns either the value or that failure. Hashing feeds the
 * same fields, in the same order, through one combining Hasher.
 */
#include "features/status/MetricsSnapshot.hpp"

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <limits>

namespace vantrel {

// ---- Dates ---------------------------------------------------------------------------------

std::string iso8601(MetricsSnapshot::Date date) {
    using namespace std::chrono;
    // floor drops the fraction, also before the epoch: 1.7 s after the epoch formats as
    // 1970-01-01T00:00:01Z, and 0.3 s before it as 1969-12-31T23:59:59Z.
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day ymd{day};
    // Because both steps floor, the time of day is the remainder after whole days and always lies
    // between 0 and 86399 seconds.
    const hh_mm_ss time{seconds - day};
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

Expected<MetricsSnapshot::Date> parseISO8601(const std::string& text) {
    using namespace std::chrono;
    // Every failure message quotes the whole input text but no key path.
    const auto invalid = [&] { return Error::message("Expected date string to be ISO8601-formatted: " + text); };
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text.back() != 'Z')
        return invalid();
    // Reads a fixed run of decimal digits with no sign, so years run only from 0000 to 9999; any
    // other character gives nullopt.
    auto number = [&](size_t at, size_t length) -> std::optional<int> {
        int value = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
               s = number(17, 2);
    // Seconds may be 60; they are then added as 60 seconds and roll into the next minute, so
    // 23:59:60Z gives midnight of the following day. Month and day are left to ymd.ok().
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return invalid();
    nanoseconds fraction{0};
    // With a fraction, text[19] must be '.', at least one digit must follow (a 21-character text
    // would end in ".Z"), and the 30-character limit admits at most nine digits.
    if (text.size() > 20) {
        // ".d…dZ": up to nine digits of a second.
        if (text[19] != '.' || text.size() == 21 || text.size() > 30) return invalid();
        int64_t value = 0;
        // Each digit divides scale by ten before adding, so the first digit counts hundreds of
        // milliseconds: ".5Z" gives 500000000 ns and ".123Z" gives 123000000 ns.
        int64_t scale = 1'000'000'000;
        // Stops before the final Z, which was checked above.
        for (size_t i = 20; i + 1 < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return invalid();
            scale /= 10;
            value += (text[i] - '0') * scale;
        }
        fraction = nanoseconds{value};
    }
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Rejects month 0 or 13 and days the month lacks, such as February 30, or February 29 outside
    // leap years.
    if (!ymd.ok()) return invalid();
    const auto point = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s} + fraction;
    // The nanosecond sum is cast to the system clock's duration, which truncates toward zero
    // wherever that duration is coarser than nanoseconds.
    return time_point_cast<system_clock::duration>(point);
}

// ---- Encoding ------------------------------------------------------------------------------

nlohmann::json toJSON(const HardwareInfo& v) {
    // Each braced key and value pair becomes one object member; the keys repeat the struct's field
    // names, which the decoders below expect.
    return {{"model", v.model}, {"cpuModel", v.cpuModel}, {"totalRAM", v.totalRAM}, {"osVersion", v.osVersion}};
}

nlohmann::json toJSON(const CPUStatus& v) {
    return {{"usage", v.usage}, {"perCore", v.perCore}, {"coreCount", v.coreCount}, {"logicalCPU", v.logicalCPU}};
}

nlohmann::json toJSON(const MemoryStatus& v) {
    return {{"used", v.used}, {"total", v.total}, {"available", v.available}, {"usedPercent", v.usedPercent},
            {"pressure", v.pressure}};
}

nlohmann::json toJSON(const DiskStatus& v) {
    return {{"mount", v.mount}, {"used", v.used}, {"total", v.total}, {"usedPercent", v.usedPercent}};
}

nlohmann::json toJSON(const DiskIOStatus& v) { return {{"readRate", v.readRate}, {"writeRate", v.writeRate}}; }

nlohmann::json toJSON(const NetworkStatus& v) {
    return {{"name", v.name}, {"rxRateMBs", v.rxRateMBs}, {"txRateMBs", v.txRateMBs}, {"ip", v.ip}};
}

nlohmann::json toJSON(const GPUStatus& v) {
    return {{"name", v.name},           {"usage", v.usage},         {"memoryUsed", v.memoryUsed},
            {"memoryTotal", v.memoryTotal}, {"coreCount", v.coreCount}, {"note", v.note}};
}

nlohmann::json toJSON(const BatteryStatus& v) {
    return {{"percent", v.percent}, {"status", v.status}, {"cycleCount", v.cycleCount}, {"capacity", v.capacity}};
}

nlohmann::json toJSON(const ThermalStatus& v) {
    return {{"cpuTemp", v.cpuTemp},       {"batteryTemp", v.batteryTemp},   {"fanSpeed", v.fanSpeed},
            {"fanCount", v.fanCount},     {"systemPower", v.systemPower},   {"adapterPower", v.adapterPower},
            {"batteryPower", v.batteryPower}};
}

namespace {
template <class T>
nlohmann::json list(const std::vector<T>& items) {
    // Starting from an explicit array keeps an empty vector encoded as [] rather than null, which
    // readList needs because it accepts only arrays.
    auto array = nlohmann::json::array();
    for (const auto& item : items) array.push_back(toJSON(item));
    return array;
}
}  // namespace

nlohmann::json toJSON(const MetricsSnapshot& v) {
    nlohmann::json json = nlohmann::json::object();
    // Written at whole seconds, so a decoded copy carries collectedAt truncated to the second and,
    // when there was a fraction, hashes differently from the snapshot that was encoded.
    json["collectedAt"] = iso8601(v.collectedAt);
    json["host"] = v.host;
    json["uptimeSeconds"] = v.uptimeSeconds;
    json["hardware"] = toJSON(v.hardware);
    json["healthScore"] = v.healthScore;
    json["healthScoreMsg"] = v.healthScoreMsg;
    json["cpu"] = toJSON(v.cpu);
    json["memory"] = toJSON(v.memory);
    json["disks"] = list(v.disks);
    json["diskIO"] = toJSON(v.diskIO);
    json["network"] = list(v.network);
    json["gpu"] = list(v.gpu);
    json["batteries"] = list(v.batteries);
    json["thermal"] = toJSON(v.thermal);
    return json;
}

// ---- Decoding ------------------------------------------------------------------------------

namespace {

// Reads members of one object, remembering the first failure with its key path.
class Reader {
public:
    // A non-object records a failure at once, so every later member() call returns null and
    // nothing is read; the root is named "the document" in the message.
    Reader(const nlohmann::json& json, std::string path) : json_(json), path_(std::move(path)) {
        if (!json_.is_object()) fail(path_.empty() ? "the document" : path_, "an object");
    }

    bool ok() const { return !failure_; }
    const Error& failure() const { return *failure_; }
    // Takes an error from a nested reader or from date parsing only if no failure is recorded yet.
    void adopt(const Error& error) {
        if (!failure_) failure_ = error;
    }

    // Returns null once any failure is recorded, so after the first error the remaining reads
    // leave their fields at their defaults and only that first error is reported.
    const nlohmann::json* member(const std::string& key) {
        if (failure_ || !json_.is_object()) return nullptr;
        const auto found = json_.find(key);
        if (found == json_.end()) {
            failure_ = Error::message("No value associated with key \"" + where(key) + "\".");
            return nullptr;
        }
        return &*found;
    }

    void read(const std::string& key, std::string& out) {
        if (const auto* v = member(key)) {
            if (v->is_string()) out = v->get<std::string>();
            else fail(where(key), "a string");
        }
    }
    void read(const std::string& key, double& out) {
        if (const auto* v = member(key)) {
            // Any JSON number is accepted here, integers included.
            if (v->is_number()) out = v->get<double>();
            else fail(where(key), "a number");
        }
    }
    void read(const std::string& key, int64_t& out) {
        if (const auto* v = member(key)) {
            // Unsigned values above the int64_t maximum are rejected rather than wrapped;
            // floating-point numbers such as 1.5 fail as not an integer.
            if (v->is_number_unsigned()) {
                const auto u = v->get<uint64_t>();
                if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) out = static_cast<int64_t>(u);
                else fail(where(key), "a signed 64-bit integer");
            } else if (v->is_number_integer()) {
                out = v->get<int64_t>();
            } else {
                fail(where(key), "an integer");
            }
        }
    }
    void read(const std::string& key, uint64_t& out) {
        if (const auto* v = member(key)) {
            // Non-negative values stored as signed are converted; negative integers and
            // floating-point numbers fail.
            if (v->is_number_unsigned()) out = v->get<uint64_t>();
            else if (v->is_number_integer() && v->get<int64_t>() >= 0) out = static_cast<uint64_t>(v->get<int64_t>());
            else fail(where(key), "an unsigned integer");
        }
    }
    void read(const std::string& key, std::vector<double>& out) {
        if (const auto* v = member(key)) {
            if (!v->is_array()) return fail(where(key), "an array");
            // Clears first so the JSON elements replace the defaults; a non-number element leaves
            // the vector partly filled, but finish then discards the whole value.
            out.clear();
            for (const auto& element : *v) {
                if (!element.is_number()) return fail(where(key), "an array of numbers");
                out.push_back(element.get<double>());
            }
        }
    }
    template <class T>
    void readRecord(const std::string& key, T& out) {
        if (const auto* v = member(key)) {
            // The nested reader gets the dotted path, so a failure inside names a key such as
            // cpu.perCore.
            auto decoded = fromJSONAt<T>(*v, where(key));
            if (decoded) out = std::move(*decoded);
            else adopt(decoded.error());
        }
    }
    template <class T>
    void readList(const std::string& key, std::vector<T>& out) {
        if (const auto* v = member(key)) {
            if (!v->is_array()) return fail(where(key), "an array");
            out.clear();
            for (size_t i = 0; i < v->size(); ++i) {
                // Element paths carry the index, as in disks[2].mount; the first failing element
                // stops the loop.
                auto decoded = fromJSONAt<T>((*v)[i], where(key) + "[" + std::to_string(i) + "]");
                if (!decoded) return adopt(decoded.error());
                out.push_back(std::move(*decoded));
            }
        }
    }

    // Specialised below once per record type; each specialisation reads every member into a
    // default value and ends in finish.
    template <class T>
    static Expected<T> fromJSONAt(const nlohmann::json& json, const std::string& path);

private:
    // An empty path marks the root, whose keys are used bare.
    std::string where(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    void fail(const std::string& where, const std::string& expected) {
        if (!failure_) failure_ = Error::message("Expected " + expected + " for \"" + where + "\".");
    }

    const nlohmann::json& json_;
    std::string path_;
    std::optional<Error> failure_;
};

template <class T>
Expected<T> finish(Reader& reader, T value) {
    // A recorded failure, only the first one, replaces the decoded value.
    if (!reader.ok()) return reader.failure();
    return value;
}

template <>
Expected<HardwareInfo> Reader::fromJSONAt<HardwareInfo>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    HardwareInfo v;
    r.read("model", v.model);
    r.read("cpuModel", v.cpuModel);
    r.read("totalRAM", v.totalRAM);
    r.read("osVersion", v.osVersion);
    return finish(r, v);
}

template <>
Expected<CPUStatus> Reader::fromJSONAt<CPUStatus>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    CPUStatus v;
    r.read("usage", v.usage);
    r.read("perCore", v.perCore);
    r.read("coreCount", v.coreCount);
    r.read("logicalCPU", v.logicalCPU);
    return finish(r, v);
}

template <>
Expected<MemoryStatus> Reader::fromJSONAt<MemoryStatus>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    MemoryStatus v;
    r.read("used", v.used);
    r.read("total", v.total);
    r.read("available", v.available);
    r.read("usedPercent", v.usedPercent);
    r.read("pressure", v.pressure);
    return finish(r, v);
}

template <>
Expected<DiskStatus> Reader::fromJSONAt<DiskStatus>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    DiskStatus v;
    r.read("mount", v.mount);
    r.read("used", v.used);
    r.read("total", v.total);
    r.read("usedPercent", v.usedPercent);
    return finish(r, v);
}

template <>
Expected<DiskIOStatus> Reader::fromJSONAt<DiskIOStatus>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    DiskIOStatus v;
    r.read("readRate", v.readRate);
    r.read("writeRate", v.writeRate);
    return finish(r, v);
}

template <>
Expected<NetworkStatus> Reader::fromJSONAt<NetworkStatus>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    NetworkStatus v;
    r.read("name", v.name);
    r.read("rxRateMBs", v.rxRateMBs);
    r.read("txRateMBs", v.txRateMBs);
    r.read("ip", v.ip);
    return finish(r, v);
}

template <>
Expected<GPUStatus> Reader::fromJSONAt<GPUStatus>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    GPUStatus v;
    r.read("name", v.name);
    r.read("usage", v.usage);
    r.read("memoryUsed", v.memoryUsed);
    r.read("memoryTotal", v.memoryTotal);
    r.read("coreCount", v.coreCount);
    r.read("note", v.note);
    return finish(r, v);
}

template <>
Expected<BatteryStatus> Reader::fromJSONAt<BatteryStatus>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    BatteryStatus v;
    r.read("percent", v.percent);
    r.read("status", v.status);
    r.read("cycleCount", v.cycleCount);
    r.read("capacity", v.capacity);
    return finish(r, v);
}

template <>
Expected<ThermalStatus> Reader::fromJSONAt<ThermalStatus>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    ThermalStatus v;
    r.read("cpuTemp", v.cpuTemp);
    r.read("batteryTemp", v.batteryTemp);
    r.read("fanSpeed", v.fanSpeed);
    r.read("fanCount", v.fanCount);
    r.read("systemPower", v.systemPower);
    r.read("adapterPower", v.adapterPower);
    r.read("batteryPower", v.batteryPower);
    return finish(r, v);
}

template <>
Expected<MetricsSnapshot> Reader::fromJSONAt<MetricsSnapshot>(const nlohmann::json& json, const std::string& path) {
    Reader r(json, path);
    MetricsSnapshot v;
    std::string collectedAt;
    r.read("collectedAt", collectedAt);
    // The date is parsed only if the string was read, so a missing or non-string collectedAt
    // reports that failure rather than a date error.
    if (r.ok()) {
        if (auto date = parseISO8601(collectedAt)) v.collectedAt = *date;
        else r.adopt(date.error());
    }
    // Members are read in the order toJSON writes them; with several faults, the first in this
    // order is the one reported.
    r.read("host", v.host);
    r.read("uptimeSeconds", v.uptimeSeconds);
    r.readRecord("hardware", v.hardware);
    r.read("healthScore", v.healthScore);
    r.read("healthScoreMsg", v.healthScoreMsg);
    r.readRecord("cpu", v.cpu);
    r.readRecord("memory", v.memory);
    r.readList("disks", v.disks);
    r.readRecord("diskIO", v.diskIO);
    r.readList("network", v.network);
    r.readList("gpu", v.gpu);
    r.readList("batteries", v.batteries);
    r.readRecord("thermal", v.thermal);
    return finish(r, v);
}

}  // namespace

// Each public decoder starts at the root with an empty path, so messages name keys such as
// "cpu.usage" without a prefix.
template <> Expected<HardwareInfo> fromJSON<HardwareInfo>(const nlohmann::json& j) { return Reader::fromJSONAt<HardwareInfo>(j, ""); }
template <> Expected<CPUStatus> fromJSON<CPUStatus>(const nlohmann::json& j) { return Reader::fromJSONAt<CPUStatus>(j, ""); }
template <> Expected<MemoryStatus> fromJSON<MemoryStatus>(const nlohmann::json& j) { return Reader::fromJSONAt<MemoryStatus>(j, ""); }
template <> Expected<DiskStatus> fromJSON<DiskStatus>(const nlohmann::json& j) { return Reader::fromJSONAt<DiskStatus>(j, ""); }
template <> Expected<DiskIOStatus> fromJSON<DiskIOStatus>(const nlohmann::json& j) { return Reader::fromJSONAt<DiskIOStatus>(j, ""); }
template <> Expected<NetworkStatus> fromJSON<NetworkStatus>(const nlohmann::json& j) { return Reader::fromJSONAt<NetworkStatus>(j, ""); }
template <> Expected<GPUStatus> fromJSON<GPUStatus>(const nlohmann::json& j) { return Reader::fromJSONAt<GPUStatus>(j, ""); }
template <> Expected<BatteryStatus> fromJSON<BatteryStatus>(const nlohmann::json& j) { return Reader::fromJSONAt<BatteryStatus>(j, ""); }
template <> Expected<ThermalStatus> fromJSON<ThermalStatus>(const nlohmann::json& j) { return Reader::fromJSONAt<ThermalStatus>(j, ""); }
template <> Expected<MetricsSnapshot> fromJSON<MetricsSnapshot>(const nlohmann::json& j) { return Reader::fromJSONAt<MetricsSnapshot>(j, ""); }

// ---- Hashing -------------------------------------------------------------------------------

namespace {

// Folds per-field hashes into one running seed that starts at zero; the result depends on the
// order in which fields are added.
class Hasher {
public:
    template <class T>
    Hasher& add(const T& value) {
        combine(std::hash<T>{}(value));
        return *this;
    }
    template <class T>
    Hasher& add(const std::vector<T>& values) {
        // The length goes in first, so moving an element between adjacent lists, as from [a]
        // followed by [] to [] followed by [a], changes the hash.
        combine(values.size());
        for (const auto& value : values) add(value);
        return *this;
    }
    // This exact overload is preferred over the template and hashes a date by its tick count since
    // the clock's epoch.
    Hasher& add(const MetricsSnapshot::Date& date) {
        combine(std::hash<int64_t>{}(date.time_since_epoch().count()));
        return *this;
    }
    size_t value() const { return seed_; }

private:
    // Each step also mixes in shifted copies of the current seed, so the result depends on order,
    // unlike a plain XOR of the field hashes.
    void combine(size_t h) { seed_ ^= h + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2); }
    size_t seed_ = 0;
};

}  // namespace

// Each record adds its fields in the same order toJSON writes them.
size_t hashValue(const HardwareInfo& v) { return Hasher().add(v.model).add(v.cpuModel).add(v.totalRAM).add(v.osVersion).value(); }
size_t hashValue(const CPUStatus& v) { return Hasher().add(v.usage).add(v.perCore).add(v.coreCount).add(v.logicalCPU).value(); }
size_t hashValue(const MemoryStatus& v) {
    return Hasher().add(v.used).add(v.total).add(v.available).add(v.usedPercent).add(v.pressure).value();
}
size_t hashValue(const DiskStatus& v) { return Hasher().add(v.mount).add(v.used).add(v.total).add(v.usedPercent).value(); }
size_t hashValue(const DiskIOStatus& v) { return Hasher().add(v.readRate).add(v.writeRate).value(); }
size_t hashValue(const NetworkStatus& v) { return Hasher().add(v.name).add(v.rxRateMBs).add(v.txRateMBs).add(v.ip).value(); }
size_t hashValue(const GPUStatus& v) {
    return Hasher().add(v.name).add(v.usage).add(v.memoryUsed).add(v.memoryTotal).add(v.coreCount).add(v.note).value();
}
size_t hashValue(const BatteryStatus& v) { return Hasher().add(v.percent).add(v.status).add(v.cycleCount).add(v.capacity).value(); }
size_t hashValue(const ThermalStatus& v) {
    return Hasher()
        .add(v.cpuTemp).add(v.batteryTemp).add(v.fanSpeed).add(v.fanCount)
        .add(v.systemPower).add(v.adapterPower).add(v.batteryPower)
        .value();
}
// Lists go through the vector overload, which adds their length and then each element; nested
// records and list elements are hashed through std::hash for their type.
size_t hashValue(const MetricsSnapshot& v) {
    return Hasher()
        .add(v.collectedAt).add(v.host).add(v.uptimeSeconds).add(v.hardware).add(v.healthScore)
        .add(v.healthScoreMsg).add(v.cpu).add(v.memory).add(v.disks).add(v.diskIO).add(v.network)
        .add(v.gpu).add(v.batteries).add(v.thermal)
        .value();
}

}  // namespace vantrel
