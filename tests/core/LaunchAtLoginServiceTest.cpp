/*
 * Tests LaunchAtLoginService against a fake LoginItem that counts register and unregister calls,
 * and an in-memory preference store. The service reads the item's status and the LaunchAtLogin key
 * of the store. The cases expect it to be enabled only in the enabled status and managed only when
 * the key is forced to a boolean. applyPolicy should call the platform only when a forced boolean
 * differs from the current status. A failed policy change is expected in the log on the app
 * channel rather than as a returned error.
 */
#include "core/LaunchAtLoginService.hpp"

#include <gtest/gtest.h>

#include "core/Log.hpp"

namespace vantrel {
namespace {

// status() returns current. Each call bumps its counter before checking failure, so failed
// attempts still count, and only a success moves current to enabled or notRegistered.
class FakeLoginItem final : public LoginItem {
public:
    Status current = Status::notRegistered;
    int registerCalls = 0;
    int unregisterCalls = 0;
    // When set, both calls return this error and leave current unchanged.
    std::optional<Error> failure;

    Status status() const override { return current; }
    Expected<void> registerItem() override {
        ++registerCalls;
        if (failure) return *failure;
        current = Status::enabled;
        return {};
    }
    Expected<void> unregisterItem() override {
        ++unregisterCalls;
        if (failure) return *failure;
        current = Status::notRegistered;
        return {};
    }
};

// item and store are declared before service so they exist when it is built. The lambda captures
// its own copy of the store pointer, so the store the service reads stays alive as long as that
// lambda does.
struct Fixture {
    std::shared_ptr<FakeLoginItem> item = std::make_shared<FakeLoginItem>();
    std::shared_ptr<InMemoryPreferenceStore> store = std::make_shared<InMemoryPreferenceStore>();
    LaunchAtLoginService service{item, [s = store] { return s; }};
};

TEST(LaunchAtLogin, EnabledOnlyWhenRegisteredAndApproved) {
    Fixture f;
    EXPECT_FALSE(f.service.isEnabled());
    // Registered but awaiting approval still counts as not enabled.
    f.item->current = LoginItem::Status::requiresApproval;
    EXPECT_FALSE(f.service.isEnabled());
    f.item->current = LoginItem::Status::enabled;
    EXPECT_TRUE(f.service.isEnabled());
    // Turning off from enabled is expected to unregister exactly once.
    EXPECT_TRUE(f.service.setEnabled(false).hasValue());
    EXPECT_EQ(f.item->unregisterCalls, 1);
    EXPECT_FALSE(f.service.isEnabled());
}

TEST(LaunchAtLogin, ManagedOnlyWhenForcedToABoolean) {
    Fixture f;
    // A value the user set is not a policy, so isManaged stays false.
    f.store->set("LaunchAtLogin", plist::Value(true));  // the user's own value
    EXPECT_FALSE(f.service.isManaged());
    // A forced text is not a boolean, so the key still does not count as managed.
    f.store->force("LaunchAtLogin", plist::Value("yes"));
    EXPECT_FALSE(f.service.isManaged());
    f.store->force("LaunchAtLogin", plist::Value(false));
    EXPECT_TRUE(f.service.isManaged());
}

// Only a forced boolean leads to platform calls, and only when the status disagrees with it.
// requiresApproval is not enabled, so forced on registers again. A user value, a forced text and a
// forced number all leave the item untouched.
TEST(LaunchAtLogin, ApplyPolicyMakesTheItemMatchAForcedValueOnly) {
    struct Case {
        const char* name;
        std::optional<plist::Value> userValue;
        std::optional<plist::Value> forced;
        LoginItem::Status initially;
        int registers;
        int unregisters;
    };
    const std::vector<Case> cases{
        {"forced on, already on: no platform call", std::nullopt, plist::Value(true), LoginItem::Status::enabled, 0, 0},
        {"forced on, off", std::nullopt, plist::Value(true), LoginItem::Status::notRegistered, 1, 0},
        {"forced on, awaiting approval", std::nullopt, plist::Value(true), LoginItem::Status::requiresApproval, 1, 0},
        {"forced off, on", std::nullopt, plist::Value(false), LoginItem::Status::enabled, 0, 1},
        {"forced off, already off", std::nullopt, plist::Value(false), LoginItem::Status::notRegistered, 0, 0},
        {"not forced", plist::Value(true), std::nullopt, LoginItem::Status::notRegistered, 0, 0},
        {"forced to a text", std::nullopt, plist::Value("true"), LoginItem::Status::notRegistered, 0, 0},
        {"forced to a number", std::nullopt, plist::Value(1), LoginItem::Status::notRegistered, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case keeps counters and store values from carrying over.
        Fixture f;
        f.item->current = c.initially;
        if (c.userValue) f.store->set("LaunchAtLogin", *c.userValue);
        if (c.forced) f.store->force("LaunchAtLogin", *c.forced);
        f.service.applyPolicy();
        EXPECT_EQ(f.item->registerCalls, c.registers) << c.name;
        EXPECT_EQ(f.item->unregisterCalls, c.unregisters) << c.name;
    }
}

// applyPolicy returns nothing, so a registration failure shows only in the log: one error record
// on the app channel with the error's description after a fixed prefix. registerCalls stays at 1,
// so there is no retry.
TEST(LaunchAtLogin, AFailedPolicyChangeIsLoggedAndNotReturned) {
    Fixture f;
    f.item->failure = Error::message("The login item could not be registered.");
    f.store->force("LaunchAtLogin", plist::Value(true));
    // The capture is installed before applyPolicy so the record lands in its sink.
    ScopedLogCapture capture;
    f.service.applyPolicy();
    EXPECT_EQ(f.item->registerCalls, 1);
    const auto records = capture.sink().matching("app");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].subsystem, "com.quillmere.Vantrel");
    // The description is public: it is not redacted.
    EXPECT_EQ(records[0].redacted(),
              "LaunchAtLogin policy could not be applied: The login item could not be registered.");
}

}  // namespace
}  // namespace vantrel
