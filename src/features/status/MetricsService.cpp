/*
 * Keeps the service's mutable state in a shared State that timers, posted tasks and the worker
 * thread reach only through weak pointers, so a callback that outlives the service finds nothing
 * and returns. The first subscription posts one refresh and starts a self-rescheduling timer. Each
 * refresh runs the collect function on a worker thread and posts its result back to the queue,
 * where finishRefresh publishes the snapshot and extends the history. The last unsubscribe cancels
 * the timer.
 */
#include "features/status/MetricsService.hpp"

#include <thread>

#include "features/status/MetricsCollector.hpp"

namespace vantrel {

struct MetricsService::State : std::enable_shared_from_this<MetricsService::State> {
    State(MainQueue& q, Collect c) : queue(q), collect(std::move(c)), snapshot(q), history(q) {}

    MainQueue& queue;
    Collect collect;
    Observable<std::optional<MetricsSnapshot>> snapshot;
    Observable<std::vector<Sample>> history;
    int64_t sampleCounter = 0;
    int64_t subscriberCount = 0;
    bool isRefreshing = false;
    std::optional<MainQueue::TimerHandle> timer;
    std::thread worker;

    // Cancelling first stops further ticks; the join waits for a collection still running, whose
    // posted result then finds no State and is dropped.
    ~State() {
        if (timer) timer->cancel();
        if (worker.joinable()) worker.join();
    }

    void refresh() {
        // A tick that finds the previous refresh still running is dropped, not queued.
        if (isRefreshing) return;
        isRefreshing = true;
        if (worker.joinable()) worker.join();  // the previous worker already handed its result over
        std::weak_ptr<State> weak = weak_from_this();
        // The thread gets its own copy of collect and only a weak pointer to State, so it never
        // touches State's members directly.
        worker = std::thread([weak, collect = collect, &queue = queue] {
            MetricsSnapshot result = collect ? collect() : MetricsSnapshot{};
            queue.post([weak, result = std::move(result)]() mutable {
                if (auto self = weak.lock()) self->finishRefresh(std::move(result));
            });
        });
    }

    void finishRefresh(MetricsSnapshot result) {
        // Read before the move below, which empties result into snapshot.
        const double cpu = result.cpu.usage;
        const double memory = result.memory.usedPercent;
        snapshot = std::optional<MetricsSnapshot>(std::move(result));
        sampleCounter += 1;
        // The first refresh has no earlier processor counters, so its usage reads 0: no sample.
        if (sampleCounter > 1) {
            auto samples = history.get();
            samples.push_back(Sample{sampleCounter, cpu, memory});
            // Drops the oldest entries to keep at most historyLimit: with 151 samples, one is
            // erased from the front.
            if (samples.size() > historyLimit)
                samples.erase(samples.begin(), samples.begin() + static_cast<long>(samples.size() - historyLimit));
            history = std::move(samples);
        }
        isRefreshing = false;
    }

    void scheduleTick() {
        std::weak_ptr<State> weak = weak_from_this();
        // The timer holds the service weakly: a service that is gone is not kept alive by it.
        timer = queue.postAfter(refreshInterval, [weak] {
            auto self = weak.lock();
            // A reset timer means the last subscriber left; a tick already queued ends here.
            if (!self || !self->timer) return;
            // Rescheduling before refreshing keeps ticks every refreshInterval; a tick that fires
            // while a refresh still runs is dropped by refresh().
            self->scheduleTick();
            self->refresh();
        });
    }
};

MetricsService& MetricsService::shared() {
    // Built on the first call, through a function-local static.
    static MetricsService service(MainQueue::shared(), [] { return MetricsCollector::shared().collect(); });
    return service;
}

MetricsService::MetricsService(MainQueue& queue, Collect collect)
    : state_(std::make_shared<State>(queue, std::move(collect))) {}

MetricsService::~MetricsService() = default;

void MetricsService::subscribe() {
    state_->subscriberCount += 1;
    // A running timer means an earlier subscriber already started refreshing.
    if (state_->timer) return;
    std::weak_ptr<State> weak = state_;
    // Posted rather than called, so the first refresh runs on the queue after subscribe returns.
    state_->queue.post([weak] {
        if (auto self = weak.lock()) self->refresh();
    });
    state_->scheduleTick();
}

void MetricsService::unsubscribe() {
    state_->subscriberCount = std::max<int64_t>(0, state_->subscriberCount - 1);
    if (state_->subscriberCount == 0 && state_->timer) {
        state_->timer->cancel();
        state_->timer.reset();
    }
}

const Observable<std::optional<MetricsSnapshot>>& MetricsService::snapshot() const { return state_->snapshot; }
const Observable<std::vector<MetricsService::Sample>>& MetricsService::history() const { return state_->history; }
int64_t MetricsService::sampleCounter() const { return state_->sampleCounter; }
int64_t MetricsService::subscriberCount() const { return state_->subscriberCount; }
bool MetricsService::isRefreshing() const { return state_->isRefreshing; }
bool MetricsService::hasTimer() const { return state_->timer.has_value(); }

}  // namespace vantrel
