/*
 * Builds one MetricsSnapshot per collect call: ten measurements run in parallel on a PartRunner
 * kept between calls, while processor load is measured on the caller's thread. Each stateful
 * measurement keeps its history in its own sample box or member, so rates come from differences
 * with the previous call. Readings come from an injectable MetricSources and time from an
 * injectable clock. Calls to collect on one collector must not overlap, since the runner and boxes
 * are shared between calls; the health score is computed last from the finished snapshot.
 */
#include "features/status/MetricsCollector.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "features/status/CPUTemperatureMonitor.hpp"
#include "features/status/DiskIOMonitor.hpp"
#include "features/status/GPUMonitor.hpp"
#include "features/status/HealthScore.hpp"
#include "features/status/NetworkMonitor.hpp"
#include "features/status/SmartBattery.hpp"
#include "features/status/ThermalMonitor.hpp"

namespace vantrel {

namespace {

MetricsSnapshot::Date wallClock() { return std::chrono::system_clock::now(); }

double secondsSince1970(MetricsSnapshot::Date date) {
    // Fractional seconds are kept; the monitors compare these against their refresh intervals.
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

}  // namespace

// Runs a batch of parts at once, part i on worker i, while the caller measures a part of its own.
// Should the system refuse threads, the parts without a worker run on the caller's thread instead:
// a collection never fails for want of threads.
class MetricsCollector::PartRunner {
public:
    explicit PartRunner(size_t workers) {
        try {
            // Each worker captures this, so the runner must stay at one address, which the
            // unique_ptr holding it ensures. If a thread cannot be created, the ones already
            // started are kept and the loop ends.
            for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this, i] { serve(i); });
        } catch (const std::system_error&) {
        }
    }

    ~PartRunner() {
        {
            // Setting the flag under the lock means no worker can miss it between checking its
            // predicate and waiting.
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

    void start(std::vector<std::function<void()>> parts) {
        std::lock_guard guard(mutex_);
        parts_ = std::move(parts);
        // Only parts that have a worker count as pending: ten parts and four threads leave pending
        // at 4, and parts 4 to 9 run in wait.
        pending_ = std::min(parts_.size(), threads_.size());
        failure_ = nullptr;
        // The generation lets each worker tell a new batch from a spurious wake or a batch it
        // already ran.
        ++generation_;
        wake_.notify_all();
    }

    // Returns when every part of the batch has run; a part that threw rethrows here.
    void wait() {
        // The leftover parts run before the lock is taken, so the workers' parts proceed alongside
        // them.
        for (size_t i = threads_.size(); i < parts_.size(); ++i) parts_[i]();
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return pending_ == 0; });
        parts_.clear();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void serve(size_t index) {
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            // A worker with no part in this batch skips it; start did not count it, so pending is
            // left alone.
            if (index >= parts_.size()) continue;
            auto& part = parts_[index];
            // The lock is released while the part runs so other workers are not blocked; parts_
            // stays unchanged until wait sees pending reach 0.
            lock.unlock();
            std::exception_ptr failure;
            try {
                part();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            // Only the first exception of a batch is kept.
            if (failure && !failure_) failure_ = failure;
            if (--pending_ == 0) finished_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::vector<std::thread> threads_;
    std::vector<std::function<void()>> parts_;
    size_t pending_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
};

MetricsCollector::~MetricsCollector() = default;

MetricsCollector::MetricsCollector() : MetricsCollector(MetricSources::system()) {}

MetricsCollector::MetricsCollector(std::shared_ptr<const MetricSources> sources, Clock clock)
    : sources_(sources ? std::move(sources) : MetricSources::system()), clock_(clock ? std::move(clock) : wallClock) {}

MetricsCollector& MetricsCollector::shared() {
    // Created on first use; a function-local static is initialised once, even with concurrent
    // first calls.
    static MetricsCollector collector;
    return collector;
}

double MetricsCollector::nowSeconds() const { return secondsSince1970(clock_()); }

CPUStatus MetricsCollector::collectCPU() {
    CPUStatus cpu;
    const int processors = sources_->activeProcessorCount();
    cpu.coreCount = processors;
    const auto ticks = sources_->processorTicks();
    // The earlier sample is left in place, so the next successful read still measures against it.
    if (!ticks) return cpu;  // logicalCPU 0 says the counters could not be read

    const Date now = clock_();
    // Usage needs a previous sample taken less than cpuRateWindow ago; the first call, or one
    // after a long gap, leaves usage at its default and only records the counters.
    if (lastCPUAt != distantPast && now - lastCPUAt < cpuRateWindow) {
        // The counters wrap at 2^32; unsigned 32-bit subtraction gives the true difference as long
        // as fewer than 2^32 ticks passed, which the 60-second window guarantees.
        const uint32_t user = ticks->user - prevCPUTicks.user;
        // For example, a previous count of 4,294,967,290 and a current one of 10 give 16.
        const uint32_t system = ticks->system - prevCPUTicks.system;
        const uint32_t idle = ticks->idle - prevCPUTicks.idle;
        const uint32_t nice = ticks->nice - prevCPUTicks.nice;
        // Summed in 64 bits so four 32-bit differences cannot overflow; 600 idle ticks out of 800
        // give (1 − 0.75) × 100 = 25 %.
        const uint64_t total = uint64_t{user} + system + idle + nice;
        if (total != 0) {
            const double usage = (1.0 - static_cast<double>(idle) / static_cast<double>(total)) * 100.0;
            cpu.usage = std::clamp(usage, 0.0, 100.0);
        }
    }
    prevCPUTicks = *ticks;
    lastCPUAt = now;
    cpu.logicalCPU = processors;
    return cpu;
}

MemoryStatus MetricsCollector::collectMemory() const {
    MemoryStatus memory;
    memory.total = sources_->physicalMemory();
    const auto vm = sources_->vmStatistics();
    if (!vm) return memory;  // used, available and usedPercent 0, pressure "normal"

    const uint64_t pageSize = vm->pageSize > 0 ? static_cast<uint64_t>(vm->pageSize) : 0;
    // More purgeable than internal pages gives 0 anonymous pages rather than a wrapped count.
    const uint64_t anonymous = vm->purgeablePages >= vm->internalPages ? 0 : vm->internalPages - vm->purgeablePages;
    // Saturating arithmetic: absurd page counts mean "all of it", never a wrapped small number.
    uint64_t pages = 0;
    uint64_t bytes = 0;
    if (__builtin_add_overflow(anonymous, vm->wiredPages, &pages) || __builtin_add_overflow(pages, vm->compressorPages, &pages) ||
        __builtin_mul_overflow(pages, pageSize, &bytes))
        bytes = UINT64_MAX;
    // The cap at physical memory keeps available from wrapping; 400,000 anonymous + 200,000 wired
    // + 50,000 compressed pages of 16,384 bytes are 10,649,600,000 bytes.
    memory.used = std::min(bytes, memory.total);
    memory.usedPercent = memory.total == 0 ? 0 : static_cast<double>(memory.used) / static_cast<double>(memory.total) * 100;
    memory.available = memory.total - memory.used;

    const auto level = sources_->memoryPressureLevel();
    memory.pressure = level == MemoryPressureLevel::critical ? "critical" : level == MemoryPressureLevel::warning ? "warn" : "normal";
    return memory;
}

std::vector<DiskStatus> MetricsCollector::collectDisks() const {
    const auto capacity = sources_->volumeCapacity("/");
    // Only the root volume is reported; without a positive total the list is empty, and the health
    // score then applies no disk step.
    if (!capacity || !capacity->total || *capacity->total <= 0) return {};
    const auto nonNegative = [](int64_t v) { return v < 0 ? uint64_t{0} : static_cast<uint64_t>(v); };
    uint64_t available = 0;
    // Space for important usage is preferred to plain available space, and negatives count as 0;
    // 500 GB total with 120 GB available gives 380 GB used, 76 %.
    if (capacity->availableForImportantUsage) available = nonNegative(*capacity->availableForImportantUsage);
    else if (capacity->available) available = nonNegative(*capacity->available);
    DiskStatus disk;
    disk.mount = "/";
    disk.total = static_cast<uint64_t>(*capacity->total);
    disk.used = available > disk.total ? 0 : disk.total - available;
    disk.usedPercent = static_cast<double>(disk.used) / static_cast<double>(disk.total) * 100;
    return {disk};
}

std::vector<BatteryStatus> MetricsCollector::collectBatteries() const {
    SmartBattery::Health health;
    // Cycle count and capacity come from one smart-battery reading and are copied into every
    // battery entry; without that reading they keep Health's defaults.
    if (const auto properties = SmartBattery::properties(*sources_)) health = SmartBattery::health(*properties);

    std::vector<BatteryStatus> batteries;
    const auto sources = sources_->powerSources();
    if (!sources) return batteries;
    for (const auto& description : *sources) {
        if (!description) continue;
        const auto member = [&](const char* key) -> const plist::Value* {
            const auto found = description->find(key);
            return found == description->end() ? nullptr : &found->second;
        };
        // An entry whose Type is a string other than "InternalBattery" is skipped; one without a
        // string Type is kept.
        if (const auto* type = member("Type"); type && type->asString() && *type->asString() != "InternalBattery") continue;

        const double current = SmartBattery::doubleValue(member("Current Capacity")).value_or(0);
        double percent = current;
        if (const auto* maxValue = member("Max Capacity")) {
            const double max = SmartBattery::doubleValue(maxValue).value_or(100);
            // Current 45 and Max 90 give 50 %; without a Max key the current value is the
            // percentage, and an unreadable Max counts as 100.
            percent = max <= 0 ? 0 : current / max * 100;
        }
        const auto flag = [&](const char* key) {
            const auto* value = member(key);
            return value != nullptr && value->asBool() != nullptr && *value->asBool();
        };
        const auto* state = member("Power Source State");
        std::string status = "Discharging";
        if (flag("Is Charging")) status = "Charging";
        else if (flag("Is Charged")) status = "Charged";
        else if (state && state->asString() && *state->asString() == "AC Power") status = "On Power";

        batteries.push_back(BatteryStatus{percent, status, health.cycleCount, health.capacityPercent});
    }
    return batteries;
}

uint64_t MetricsCollector::collectUptime() const {
    const auto boot = sources_->bootTime();
    // A missing boot time, one below 1, or a clock behind it gives 0; otherwise the seconds are
    // truncated.
    if (!boot || *boot < 1) return 0;
    const double uptime = nowSeconds() - static_cast<double>(*boot);
    return uptime > 0 ? static_cast<uint64_t>(uptime) : 0;
}

std::string MetricsCollector::hostName() const {
    // The machine's own name is looked up once per process; injected sources are asked each time.
    if (sources_ == MetricSources::system()) {
        static const std::string name = sources_->hostName();
        return name;
    }
    return sources_->hostName();
}

MetricsSnapshot MetricsCollector::collect() {
    // Ten parts on the workers, the processor part on this thread. Each box is touched by exactly
    // one part, and the processor counters only by collectCPU, so the parts share nothing.
    MemoryStatus memory;
    std::vector<DiskStatus> disks;
    std::vector<BatteryStatus> batteries;
    uint64_t uptime = 0;
    std::string host;
    std::vector<NetworkStatus> network;
    ThermalStatus thermal;
    double cpuTemp = 0;
    std::vector<GPUStatus> gpu;
    DiskIOStatus diskIO;
    // Each part that needs the time takes its own nowSeconds reading, so their timestamps can
    // differ slightly.
    std::vector<std::function<void()>> parts = {
        [&] { memory = collectMemory(); },
        [&] { disks = collectDisks(); },
        [&] { batteries = collectBatteries(); },
        [&] { uptime = collectUptime(); },
        [&] { host = hostName(); },
        [&] { network = NetworkMonitor::collect(networkBox, nowSeconds(), *sources_); },
        [&] { thermal = ThermalMonitor::collect(thermalBox, nowSeconds(), *sources_); },
        [&] { cpuTemp = CPUTemperatureMonitor::read(cpuTempBox, *sources_); },
        [&] { gpu = GPUMonitor::collect(gpuBox, nowSeconds(), *sources_); },
        [&] { diskIO = DiskIOMonitor::collect(diskIOBox, nowSeconds(), *sources_); },
    };
    // Built by the first collection with one worker per part, then reused, so later collections
    // start no threads.
    if (!runner_) runner_ = std::make_unique<PartRunner>(parts.size());
    runner_->start(std::move(parts));
    // The workers write into this frame: wait for them whatever happens here.
    CPUStatus cpu;
    std::exception_ptr failure;
    try {
        // An exception from the processor part is held until the batch has finished, then
        // rethrown.
        cpu = collectCPU();
    } catch (...) {
        failure = std::current_exception();
    }
    runner_->wait();
    if (failure) std::rethrow_exception(failure);

    MetricsSnapshot snapshot;
    snapshot.host = std::move(host);
    snapshot.uptimeSeconds = uptime;
    snapshot.cpu = std::move(cpu);
    snapshot.memory = std::move(memory);
    snapshot.disks = std::move(disks);
    snapshot.diskIO = diskIO;
    snapshot.network = std::move(network);
    snapshot.gpu = std::move(gpu);
    snapshot.batteries = std::move(batteries);
    snapshot.thermal = thermal;
    // The thermal part's status is copied whole, then its cpuTemp is replaced by the die-sensor
    // mean.
    snapshot.thermal.cpuTemp = cpuTemp;
    // Stamped once everything is measured, in whole seconds: the JSON form carries whole seconds,
    // and a snapshot read back from it must equal the one written.
    snapshot.collectedAt = std::chrono::floor<std::chrono::seconds>(clock_());
    snapshot.healthScore = 100;
    snapshot.healthScoreMsg = "Excellent";
    // Scored last because it reads processor, memory, disk, throughput, battery and uptime figures
    // from the finished snapshot.
    const auto health = HealthScore::calculate(snapshot);
    snapshot.healthScore = health.score;
    snapshot.healthScoreMsg = health.message;
    return snapshot;
}

}  // namespace vantrel
