#include "core/AppDefaults.hpp"

#include <mutex>

namespace vantrel::AppDefaults {

namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<PreferenceStore>& slot() {
    static std::shared_ptr<PreferenceStore> s;
    return s;
}
}  // namespace

std::shared_ptr<PreferenceStore> store() {
    std::lock_guard guard(lock());
    // The standard store is opened on first use, so a process that installs its own store first
    // never touches the standard one.
    if (!slot()) slot() = PreferenceStore::standard();
    return slot();
}

void setStore(std::shared_ptr<PreferenceStore> newStore) {
    std::lock_guard guard(lock());
    slot() = std::move(newStore);
}

}  // namespace vantrel::AppDefaults
