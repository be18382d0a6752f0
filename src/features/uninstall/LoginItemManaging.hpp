#pragma once
// Login-item operations of an uninstall: removing the user's login items of an application by name,
// and stopping the per-user service of a login-item helper embedded in it.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/ProcessRunner.hpp"

namespace vantrel {

class LoginItemManaging {
public:
    virtual ~LoginItemManaging() = default;
    // Removes every login item of the user with exactly this name; true when at least one went.
    virtual bool removeLoginItemByName(const std::string& name) = 0;
    // Stops the per-user service with this label.
    virtual bool bootoutLoginItemHelper(const std::string& bundleID) = 0;
};

// Acts on the system through launchctl and the scripting of System Events. Where those tools do not
// exist (Linux), the runner reports a launch failure and both operations answer false.
class SystemEventsLoginItemService final : public LoginItemManaging {
public:
    SystemEventsLoginItemService();
    SystemEventsLoginItemService(ProcessRunner::Runner runner, uint32_t userID);

    bool removeLoginItemByName(const std::string& name) override;
    bool bootoutLoginItemHelper(const std::string& bundleID) override;

    // The name inside a quoted script string: "\" doubled first, then each double quote escaped.
    static std::string escapedForScript(const std::string& name);
    // The script that deletes the login items named `name` and returns how many it deleted.
    static std::string removalScript(const std::string& name);

private:
    ProcessRunner::Runner runner_;
    uint32_t userID_;
};

// Changes nothing: records what it was asked and answers the configured results.
class StubLoginItemService final : public LoginItemManaging {
public:
    bool removeLoginItemByName(const std::string& name) override;
    bool bootoutLoginItemHelper(const std::string& bundleID) override;

    std::vector<std::string> bootoutCalls() const;
    std::vector<std::string> removeByNameCalls() const;
    bool bootoutResult = true;
    bool removeByNameResult = true;

private:
    mutable std::mutex lock_;
    std::vector<std::string> bootoutCalls_;
    std::vector<std::string> removeByNameCalls_;
};

}  // namespace vantrel
