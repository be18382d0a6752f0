#pragma once
// The maintenance tasks the system-care area offers, in display order. The identifier is the key
// the runner, the operation log ("optimize.{id}") and the user's selection use.

#include <string>
#include <vector>

namespace vantrel {

struct MaintenanceCatalog {
    enum class TaskKind { maintenance, guidedDiagnostic };

    struct Task {
        std::string id;
        std::string name;
        std::string summary;
        bool requiresSudo = false;
        bool safeForAuto = false;
        TaskKind kind = TaskKind::maintenance;
        bool operator==(const Task&) const = default;
    };

    // The ten tasks, made once per process.
    static const std::vector<Task>& tasks();
    // The task with `id`, or null.
    static const Task* task(const std::string& id);
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::MaintenanceCatalog::Task> {
    std::size_t operator()(const vantrel::MaintenanceCatalog::Task& task) const noexcept;
};
