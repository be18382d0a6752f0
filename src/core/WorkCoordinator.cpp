#include "core/WorkCoordinator.hpp"

#include <utility>

namespace vantrel {

WorkCoordinator::WorkCoordinator(MainQueue& queue) : activity(queue) {}

WorkCoordinator& WorkCoordinator::shared() {
    static WorkCoordinator coordinator(MainQueue::shared());
    return coordinator;
}

std::optional<Uuid> WorkCoordinator::begin(const std::string& title, Kind kind, Cancellation cancel) {
    if (isBusy()) return std::nullopt;
    const Uuid id = Uuid::random();
    cancellation_ = std::move(cancel);
    activity.set(Activity{id, title, kind});
    return id;
}

void WorkCoordinator::setCancellation(Cancellation cancel, const Uuid& id) {
    if (!activity.get() || activity.get()->id != id) return;
    cancellation_ = std::move(cancel);
}

void WorkCoordinator::cancel() {
    // A copy: the action may finish the work (and so clear the stored action) while it runs.
    if (auto action = cancellation_) action();
}

void WorkCoordinator::finish(const Uuid& id) {
    if (!activity.get() || activity.get()->id != id) return;
    cancellation_ = nullptr;
    activity.set(std::nullopt);
}

}  // namespace vantrel
