/*
 * Keeps the fixed list of maintenance tasks in a function-local static that is built on the first
 * call and then lives for the rest of the process, so the references and pointers handed out stay
 * valid. Lookup by identifier scans that list in order. The hash for Task folds in the three texts
 * and then the two flags and the kind, which are all the fields the defaulted equality compares,
 * so equal tasks hash equal.
 */
#include "features/optimize/MaintenanceCatalog.hpp"

#include <functional>

namespace vantrel {

const std::vector<MaintenanceCatalog::Task>& MaintenanceCatalog::tasks() {
    using K = TaskKind;
    // Fields run in member order: id, name, summary, requiresSudo, safeForAuto, kind. No entry
    // needs sudo, and network_privacy is the only one that is neither safe for automatic runs nor
    // a plain maintenance task.
    static const std::vector<Task> list = {
        {"finder_cache", "Finder Cache Refresh", "Refresh QuickLook thumbnails & icon services cache", false, true, K::maintenance},
        {"saved_state", "App State Cleanup", "Remove old saved application states (30+ days)", false, true, K::maintenance},
        {"broken_configs", "Broken Config Repair", "Fix corrupted preferences files", false, true, K::maintenance},
        {"launch_services", "LaunchServices Repair", "Repair \"Open with\" menu & file associations", false, true,
         K::maintenance},
        {"prevent_dsstore", "Prevent Finder .DS_Store",
         "Set a persistent Finder preference to stop writing .DS_Store on network/USB volumes", false, true, K::maintenance},
        {"legacy_overrides", "Legacy Overrides",
         "Remove hidden App Nap and disk-image verification overrides left by old tweak tools", false, true, K::maintenance},
        {"shared_file_lists", "Shared File Lists", "Repair corrupted Finder favourites and recent documents", false, true,
         K::maintenance},
        {"launch_agents", "Launch Agents Cleanup", "Remove broken LaunchAgents whose binaries no longer exist", false, true,
         K::maintenance},
        {"font_cache", "Font Cache Reset",
         "Clear the per-user font registration cache \u2014 fixes garbled or missing text in apps", false, true,
         K::maintenance},
        {"network_privacy", "System Privacy Records",
         "Review Local Network permissions and historical records; ignore informational items", false, false,
         K::guidedDiagnostic},
    };
    return list;
}

const MaintenanceCatalog::Task* MaintenanceCatalog::task(const std::string& id) {
    // The first entry whose id matches is returned as an address into the static list. Unknown
    // ids, including the empty one, end in null.
    for (const auto& t : tasks())
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace vantrel

std::size_t std::hash<vantrel::MaintenanceCatalog::Task>::operator()(const vantrel::MaintenanceCatalog::Task& task) const noexcept {
    // The seed starts from the identifier. Name and then summary are each mixed in with shifted
    // copies of the running seed, so swapping the two texts changes the result.
    std::size_t seed = std::hash<std::string>{}(task.id);
    for (const auto* text : {&task.name, &task.summary})
        seed ^= std::hash<std::string>{}(*text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    // The flags fill the low three bits before the final XOR. For example, a maintenance task that
    // is safe for auto without sudo contributes 2.
    return seed ^ ((task.requiresSudo ? 4u : 0u) | (task.safeForAuto ? 2u : 0u) |
                   (task.kind == vantrel::MaintenanceCatalog::TaskKind::guidedDiagnostic ? 1u : 0u));
}
