#pragma once
// One shared, observable copy of the latest status snapshot for live views, refreshed every two
// seconds while at least one view subscribes, with a short history of processor and memory
// percentages for charts. Every member belongs to the main queue; the collection itself runs on a
// worker thread while the queue goes on, and its result hops back onto the queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/MainQueue.hpp"
#include "core/Observable.hpp"
#include "features/status/MetricsSnapshot.hpp"

namespace vantrel {

class MetricsService {
public:
    struct Sample {
        int64_t id = 0;  // the sample counter after the refresh that made it (2, 3, 4, …)
        double cpuPercent = 0;
        double memoryPercent = 0;
        bool operator==(const Sample&) const = default;
    };

    // Produces one snapshot; called on a worker thread, never twice at once.
    using Collect = std::function<MetricsSnapshot()>;

    static constexpr std::chrono::milliseconds refreshInterval{2000};
    // How late a tick may fire; the main queue fires timers as soon as they are due, so the
    // tolerance only documents what a coalescing host timer may add.
    static constexpr std::chrono::milliseconds refreshTolerance{400};
    static constexpr size_t historyLimit = 150;

    // The single service of the program, on MainQueue::shared() with MetricsCollector::shared().
    static MetricsService& shared();

    MetricsService(MainQueue& queue, Collect collect);
    ~MetricsService();
    MetricsService(const MetricsService&) = delete;
    MetricsService& operator=(const MetricsService&) = delete;

    // Counts one more subscriber; the first one starts an immediate refresh and the timer.
    void subscribe();
    // Counts one subscriber less (never below 0); the last one stops the timer. History and the
    // last snapshot stay.
    void unsubscribe();

    const Observable<std::optional<MetricsSnapshot>>& snapshot() const;
    const Observable<std::vector<Sample>>& history() const;
    int64_t sampleCounter() const;
    int64_t subscriberCount() const;
    bool isRefreshing() const;
    bool hasTimer() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vantrel
