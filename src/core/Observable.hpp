#pragma once
// Observable<T>: a property of an object that belongs to the main queue. Reads and writes happen on
// that queue; every change notifies the current subscribers, also on that queue, in subscription
// order. A subscription ends when its token is destroyed (or `cancel`led), so an observer that goes
// away stops being called without any bookkeeping of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/MainQueue.hpp"

namespace vantrel {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, {})) c();
    }
    bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

template <class T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;

    explicit Observable(MainQueue& queue, T initial = T{})
        : queue_(&queue), value_(std::move(initial)), observers_(std::make_shared<Observers>()) {}

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Sets the value and tells every subscriber, on the queue, after the calls in flight finish.
    // Setting a value equal to the current one notifies nobody (when T can be compared).
    void set(T value) {
        if constexpr (requires(const T& a, const T& b) { a == b; }) {
            if (value == value_) return;
        }
        value_ = std::move(value);
        notify();
    }
    Observable& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // `observer` is called with each new value. It is not called with the current value.
    [[nodiscard]] Subscription subscribe(Observer observer) const {
        const uint64_t id = observers_->next++;
        observers_->map.emplace(id, std::move(observer));
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto o = weak.lock()) o->map.erase(id);
        });
    }

    size_t subscriberCount() const { return observers_->map.size(); }

private:
    struct Observers {
        uint64_t next = 0;
        std::map<uint64_t, Observer> map;
    };

    void notify() {
        // Observers run on the queue with the value as it was set, so a slow observer never sees a
        // half-made change and one that unsubscribes another in its callback is safe.
        std::weak_ptr<Observers> weak = observers_;
        queue_->post([weak, snapshot = value_] {
            auto observers = weak.lock();
            if (!observers) return;
            std::vector<uint64_t> ids;
            for (const auto& [id, _] : observers->map) ids.push_back(id);
            for (uint64_t id : ids) {
                auto it = observers->map.find(id);
                if (it != observers->map.end()) {
                    auto observer = it->second;  // a copy: the callback may unsubscribe itself
                    observer(snapshot);
                }
            }
        });
    }

    MainQueue* queue_;
    T value_;
    std::shared_ptr<Observers> observers_;
};

}  // namespace vantrel
