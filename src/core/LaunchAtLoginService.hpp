#pragma once
// Whether the application starts at login, and the administrator's "LaunchAtLogin" override.

#include <functional>
#include <memory>

#include "platform/Expected.hpp"
#include "platform/LoginItem.hpp"
#include "platform/PreferenceStore.hpp"

namespace vantrel {

class LaunchAtLoginService {
public:
    using StoreSource = std::function<std::shared_ptr<PreferenceStore>()>;

    // `store` defaults to the current AppDefaults::store(), looked up on every use.
    explicit LaunchAtLoginService(std::shared_ptr<LoginItem> loginItem, StoreSource store = {});
    // The application's own login item and the application's preference store.
    static LaunchAtLoginService& shared();

    // The login item is registered and approved (awaiting approval counts as not enabled).
    bool isEnabled() const;
    // An administrator forces "LaunchAtLogin" to a Boolean.
    bool isManaged() const;
    // Makes the login item match a forced "LaunchAtLogin"; failures are logged, never returned.
    void applyPolicy();
    // Registers (true) or unregisters (false) the login item.
    Expected<void> setEnabled(bool enabled);

    static constexpr const char* policyKey = "LaunchAtLogin";

private:
    std::shared_ptr<LoginItem> loginItem_;
    StoreSource store_;
};

}  // namespace vantrel
