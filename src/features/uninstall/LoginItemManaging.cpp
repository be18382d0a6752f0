/*
 * Implements the login-item interface twice. SystemEventsLoginItemService stops a helper's
 * per-user service with launchctl, and deletes login items by running a generated System Events
 * script through osascript. It judges success from the process outcome and from the count the
 * script prints. StubLoginItemService only records each call under its mutex and answers with its
 * public result fields.
 */
#include "features/uninstall/LoginItemManaging.hpp"

#include <charconv>

#include "core/TextTrim.hpp"
#include "platform/Trash.hpp"

namespace vantrel {

SystemEventsLoginItemService::SystemEventsLoginItemService()
    : SystemEventsLoginItemService(ProcessRunner::blockingRunner(), Trash::currentUserID()) {}

SystemEventsLoginItemService::SystemEventsLoginItemService(ProcessRunner::Runner runner, uint32_t userID)
    : runner_(std::move(runner)), userID_(userID) {}

bool SystemEventsLoginItemService::bootoutLoginItemHelper(const std::string& bundleID) {
    // An empty label or an Apple identifier is never booted out.
    if (bundleID.empty() || bundleID.starts_with("com.apple.")) return false;
    // The target has the form "gui/<user ID>/<label>", for example "gui/501/com.example.helper".
    const auto out = runner_("/bin/launchctl", {"bootout", "gui/" + std::to_string(userID_) + "/" + bundleID}, 20);
    // Started and finished in time is enough: launchctl also fails for a service that was not loaded.
    return !out.launchFailed && !out.timedOut;
}

std::string SystemEventsLoginItemService::escapedForScript(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    // One pass over the name. Inserted backslashes are never rescanned, so `a"b\` becomes
    // `a\"b\\`.
    for (char c : name) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

std::string SystemEventsLoginItemService::removalScript(const std::string& name) {
    return "tell application \"System Events\"\n"
           "    set removedCount to 0\n"
           "    repeat with i from (count of login items) to 1 by -1\n"
           "        if name of login item i is \"" + escapedForScript(name) + "\" then\n"
           "            delete login item i\n"
           "            set removedCount to removedCount + 1\n"
           "        end if\n"
           "    end repeat\n"
           "    return removedCount\n"
           "end tell";
}

bool SystemEventsLoginItemService::removeLoginItemByName(const std::string& name) {
    if (name.empty()) return false;
    const auto out = runner_("/usr/bin/osascript", {"-e", removalScript(name)}, 120);
    // Any failure to run, a timeout or a nonzero exit counts as nothing removed.
    if (out.launchFailed || out.timedOut || out.exitCode != 0) return false;
    const std::string text = trimmedWhitespace(out.stdout);
    long long count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The trimmed output must be a whole integer: "2\n" gives 2 and true, while "0", "", or "2
    // items" give false.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    return count > 0;
}

bool StubLoginItemService::removeLoginItemByName(const std::string& name) {
    // The guard lets calls from several threads record safely.
    std::lock_guard guard(lock_);
    removeByNameCalls_.push_back(name);
    return removeByNameResult;
}

bool StubLoginItemService::bootoutLoginItemHelper(const std::string& bundleID) {
    std::lock_guard guard(lock_);
    bootoutCalls_.push_back(bundleID);
    return bootoutResult;
}

std::vector<std::string> StubLoginItemService::bootoutCalls() const {
    std::lock_guard guard(lock_);
    // Returns a copy taken under the lock, so callers never see a list in the middle of a change.
    return bootoutCalls_;
}

std::vector<std::string> StubLoginItemService::removeByNameCalls() const {
    std::lock_guard guard(lock_);
    return removeByNameCalls_;
}

}  // namespace vantrel
