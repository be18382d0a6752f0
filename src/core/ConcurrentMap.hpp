#pragma once
// concurrentMap: an order-preserving parallel map. The transform runs on as many threads as the
// machine has active processor cores (the calling thread is one of them); result i is always the
// transform of input i, whatever order the workers finish in. The transform must be safe to call
// from several threads at once and should encode its own failures in its result type.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace vantrel {

namespace detail {

// One slot per input element, written once each under a short lock.
template <class U>
class Slots {
public:
    explicit Slots(size_t count) : storage_(count) {}

    void set(size_t index, U value) {
        std::lock_guard guard(lock_);
        storage_[index] = std::move(value);
    }

    // The filled slots in index order.
    std::vector<U> values() {
        std::lock_guard guard(lock_);
        std::vector<U> out;
        out.reserve(storage_.size());
        for (auto& slot : storage_)
            if (slot) out.push_back(std::move(*slot));
        return out;
    }

private:
    std::mutex lock_;
    std::vector<std::optional<U>> storage_;
};

inline size_t activeProcessorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace detail

template <class T, class F, class U = std::invoke_result_t<F&, const T&>>
std::vector<U> concurrentMap(const std::vector<T>& items, F transform) {
    if (items.empty()) return {};
    detail::Slots<U> slots(items.size());
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= items.size()) return;
            try {
                U result = transform(items[i]);  // outside any lock
                slots.set(i, std::move(result));
            } catch (...) {
                // A throwing transform breaks the contract; keep the first exception and hand it to
                // the caller once every worker has stopped instead of ending the process.
                std::lock_guard guard(failureLock);
                if (!failure) failure = std::current_exception();
                next.store(items.size(), std::memory_order_relaxed);
                return;
            }
        }
    };
    const size_t workers = std::min(detail::activeProcessorCount(), items.size());
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running (and this one) finish the work
        }
    }
    work();
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
    return slots.values();
}

}  // namespace vantrel
