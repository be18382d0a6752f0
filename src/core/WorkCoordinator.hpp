#pragma once
// Keeps long-running work (a scan, a maintenance run, a deletion, an update check) from
// overlapping: at most one activity runs at a time, the interface sees which one, and it can be
// cancelled from one place. Belongs to the main queue: every member is called there, and observers
// of `activity` are notified there. Work running on worker threads posts its `finish` to the queue.

#include <functional>
#include <optional>
#include <string>

#include "core/MainQueue.hpp"
#include "core/Observable.hpp"
#include "core/Uuid.hpp"

namespace vantrel {

class WorkCoordinator {
public:
    enum class Kind { scan, maintenance, deletion, updates };

    struct Activity {
        Uuid id;
        std::string title;  // what the interface shows, e.g. "Measuring storage"
        Kind kind = Kind::scan;
        bool operator==(const Activity&) const = default;
    };

    using Cancellation = std::function<void()>;

    explicit WorkCoordinator(MainQueue& queue);
    WorkCoordinator(const WorkCoordinator&) = delete;
    WorkCoordinator& operator=(const WorkCoordinator&) = delete;

    // The process's one coordinator, on the process's main queue.
    static WorkCoordinator& shared();

    // The running work; observers are notified whenever it changes.
    Observable<std::optional<Activity>> activity;

    bool isBusy() const { return activity.get().has_value(); }
    bool canCancel() const { return static_cast<bool>(cancellation_); }

    // Registers new work and returns its handle, or nothing (and changes nothing) while other work
    // runs; refused work is not remembered.
    std::optional<Uuid> begin(const std::string& title, Kind kind, Cancellation cancel = {});
    // Replaces the cancel action of the running work when `id` is its handle; otherwise nothing.
    void setCancellation(Cancellation cancel, const Uuid& id);
    // Calls the running work's cancel action, if it has one. The work stays registered until it
    // finishes by itself.
    void cancel();
    // Ends the running work when `id` is its handle. An older or unknown handle changes nothing, so a
    // late finish of earlier work never ends newer work.
    void finish(const Uuid& id);

private:
    Cancellation cancellation_;  // only set while an activity is
};

}  // namespace vantrel
