/*
 * Lists the graphics processors from the platform's JSON display report and attaches one
 * utilisation figure read from accelerator statistics. collect keeps both in a GPUSampleBox,
 * refreshing the list after infoTTL and the figure after usageTTL, and returns a copy whose first
 * entry carries the figure.
 */
#include "features/status/GPUMonitor.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace vantrel::GPUMonitor {

std::optional<std::string> captureDisplaysJSON(const MetricSources& sources) { return sources.displaysReport(); }

namespace {

// A missing key and a non-string value both read as an empty string, which the callers treat as
// absent.
std::string text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::vector<GPUStatus>> parseDisplaysJSON(std::string_view bytes) {
    // Parsed without exceptions: malformed text yields a discarded value, which becomes nothing
    // below.
    const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object() || document.empty()) return std::nullopt;
    const auto list = document.find("SPDisplaysDataType");
    if (list == document.end() || !list->is_array()) return std::nullopt;
    std::vector<GPUStatus> gpus;
    for (const auto& entry : *list) {
        // One non-object entry rejects the whole report, whereas an entry without a name is only
        // skipped.
        if (!entry.is_object()) return std::nullopt;
        GPUStatus gpu;
        gpu.name = text(entry, "_name");
        if (gpu.name.empty()) continue;
        const std::string cores = text(entry, "sppci_cores");
        int64_t count = 0;
        const auto [end, error] = std::from_chars(cores.data(), cores.data() + cores.size(), count);
        // The core count is set only from a text that is entirely a decimal integer; otherwise it
        // keeps its default.
        if (!cores.empty() && error == std::errc() && end == cores.data() + cores.size()) gpu.coreCount = count;
        std::vector<std::string> details;
        if (const auto vram = text(entry, "spdisplays_vram"); !vram.empty()) details.push_back("VRAM " + vram);
        if (const auto metal = text(entry, "spdisplays_metal"); !metal.empty()) details.push_back(metal);
        if (const auto vendor = text(entry, "spdisplays_vendor"); !vendor.empty()) details.push_back(vendor);
        // The present details are joined with a middle dot, so a VRAM of "8 GB" and a vendor "V"
        // give "VRAM 8 GB · V".
        for (size_t i = 0; i < details.size(); ++i) gpu.note += (i == 0 ? "" : " \u00B7 ") + details[i];
        // −1 marks the utilisation as not measured; collect fills in only the first entry.
        gpu.usage = -1;
        gpus.push_back(std::move(gpu));
    }
    if (gpus.empty()) return std::nullopt;
    return gpus;
}

double captureGPUUsageViaIOKit(const MetricSources& sources) {
    const auto accelerators = sources.acceleratorStatistics();
    if (!accelerators) return -1;
    for (const auto& statistics : *accelerators) {
        // Each accelerator is tried in turn with the keys in order, and the first key holding a
        // number wins; a key holding another type falls through to the next key.
        for (const char* key : utilisationKeys) {
            const auto found = statistics.find(key);
            if (found == statistics.end()) continue;
            if (const auto* integer = found->second.asInteger()) return static_cast<double>(*integer);
            if (const auto* real = found->second.asReal()) return *real;
        }
    }
    return -1;
}

std::vector<GPUStatus> collect(GPUSampleBox& box, double now, const MetricSources& sources) {
    // A cache stamped later than now (the clock was set back) counts as expired.
    if (box.cachedGPU.empty() || !box.lastInfoAt || *box.lastInfoAt > now || now - *box.lastInfoAt >= infoTTL) {
        // A failed or empty report keeps the previous list and its time, so the next collection retries.
        if (const auto report = captureDisplaysJSON(sources))
            if (auto parsed = parseDisplaysJSON(*report); parsed && !parsed->empty()) {
                box.cachedGPU = std::move(*parsed);
                box.lastInfoAt = now;
            }
    }
    // With no list, nothing is returned and the utilisation is not read.
    if (box.cachedGPU.empty()) return {};
    // The figure is stamped even when it is −1, so a failed read is not retried before five
    // seconds pass: read at 100 s, reused at 104 s, read again at 105 s.
    if (!box.lastUsageAt || *box.lastUsageAt > now || now - *box.lastUsageAt >= usageTTL) {
        box.cachedUsage = captureGPUUsageViaIOKit(sources);
        box.lastUsageAt = now;
    }
    // Only the first processor's utilisation is measured; the cache keeps −1 for all.
    auto result = box.cachedGPU;
    result.front().usage = box.cachedUsage;
    return result;
}

}  // namespace vantrel::GPUMonitor
