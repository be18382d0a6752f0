/*
 * Switches the application's login item on or off and lets an administrator-forced boolean under
 * policyKey decide its state. applyPolicy compares the forced value with the item's current status
 * and registers or unregisters only when they differ; a failure is only logged.
 */
#include "core/LaunchAtLoginService.hpp"

#include "core/AppDefaults.hpp"
#include "core/Log.hpp"

namespace vantrel {

LaunchAtLoginService::LaunchAtLoginService(std::shared_ptr<LoginItem> loginItem, StoreSource store)
    : loginItem_(std::move(loginItem)),
      store_(store ? std::move(store) : StoreSource([] { return AppDefaults::store(); })) {}

LaunchAtLoginService& LaunchAtLoginService::shared() {
    static LaunchAtLoginService instance(LoginItem::application());
    return instance;
}

bool LaunchAtLoginService::isEnabled() const { return loginItem_->status() == LoginItem::Status::enabled; }

bool LaunchAtLoginService::isManaged() const {
    const auto store = store_();
    // A forced key that holds no boolean does not count as managed, which matches applyPolicy
    // doing nothing in that case.
    return store && store->isForced(policyKey) && store->boolean(policyKey).has_value();
}

void LaunchAtLoginService::applyPolicy() {
    const auto store = store_();
    if (!store || !store->isForced(policyKey)) return;
    const auto forced = store->boolean(policyKey);
    if (!forced) return;
    if (*forced == isEnabled()) return;
    if (auto result = setEnabled(*forced); !result) {
        Log::app.error({Log::pub("LaunchAtLogin policy could not be applied: "), Log::pub(result.error().description)});
    }
}

Expected<void> LaunchAtLoginService::setEnabled(bool enabled) {
    return enabled ? loginItem_->registerItem() : loginItem_->unregisterItem();
}

}  // namespace vantrel
