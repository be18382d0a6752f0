#include "features/helper/PrivilegedHelperClient.hpp"

#include <random>
#include <thread>

#include "core/ManagedPolicy.hpp"
#include "core/PrivilegedHelperConstants.hpp"
#include "core/PrivilegedHelperProtocol.hpp"
#include "platform/FileSystem.hpp"
#include "platform/HelperTransport.hpp"

namespace vantrel {

namespace Constants = PrivilegedHelperConstants;
namespace Protocol = PrivilegedHelperProtocol;

namespace {

constexpr const char* socketUnit = "com.quillmere.Vantrel.helper.socket";
constexpr const char* interrupted = "The connection to the helper was interrupted.";

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The external form the request carries. The authority here checks the requesting process itself,
// so the bytes only have to be present and of the right size; they are fresh for every request.
std::optional<std::string> makeExternalForm() {
    try {
        std::random_device random;
        std::string bytes(Constants::authorizationExternalFormBytes, '\0');
        for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

#ifdef VANTREL_INSTALLED_HELPER
constexpr const char* installedHelper = VANTREL_INSTALLED_HELPER;
constexpr const char* installedUnitDirectory = VANTREL_INSTALLED_UNIT_DIR;
#else
constexpr const char* installedHelper = "/usr/local/libexec/vantrel/com.quillmere.Vantrel.helper";
constexpr const char* installedUnitDirectory = "/usr/local/lib/systemd/system";
#endif

PrivilegedHelperClient::Environment PrivilegedHelperClient::Environment::system() {
    Environment e;
    e.socketPath = Constants::defaultSocketPath;
    // Where `cmake --install` (and the package) put them; the build passes the configured places.
    e.helperExecutable = installedHelper;
    e.socketUnitFile = std::string(installedUnitDirectory) + "/" + socketUnit;
    e.socketUnitName = socketUnit;
    e.runner = ProcessRunner::blockingRunner();
    e.administratorShell = [](const std::string& command) { return PrivilegedShell::shared().runBlocking(command); };
    e.privilegedToolsDisabled = [] { return ManagedPolicy::shared().disablePrivilegedTools(); };
    return e;
}

PrivilegedHelperClient::PrivilegedHelperClient(Environment environment) : environment_(std::move(environment)) {}

bool PrivilegedHelperClient::isBundled() const {
    auto helper = FileSystem::status(environment_.helperExecutable);
    auto unit = FileSystem::status(environment_.socketUnitFile);
    return helper && helper->isRegularFile() && unit && unit->isRegularFile();
}

PrivilegedHelperClient::Status PrivilegedHelperClient::status() const {
    if (!isBundled()) return Status::notBundled;
    // The service manager has no approval step of its own: a unit is enabled or it is not.
    auto out = environment_.runner("/usr/bin/systemctl", {"is-enabled", environment_.socketUnitName}, 10);
    if (!out.launchFailed && !out.timedOut && trimmed(out.stdout) == "enabled") return Status::enabled;
    return Status::notInstalled;
}

bool PrivilegedHelperClient::isEnabled() const {
    return isBundled() && status() == Status::enabled &&
           !(environment_.privilegedToolsDisabled && environment_.privilegedToolsDisabled());
}

Expected<void> PrivilegedHelperClient::install() {
    auto done = environment_.administratorShell("/usr/bin/systemctl enable --now " + environment_.socketUnitName);
    if (!done) return done.error();
    return {};
}

std::future<Expected<void>> PrivilegedHelperClient::uninstall() {
    auto shell = environment_.administratorShell;
    const std::string command = "/usr/bin/systemctl disable --now " + environment_.socketUnitName;
    return std::async(std::launch::async, [shell, command]() -> Expected<void> {
        auto done = shell(command);
        if (!done) return done.error();
        return {};
    });
}

Expected<void> PrivilegedHelperClient::openApprovalSettings() {
    return Error::message("This system has no settings page for approving background services.");
}

PrivilegedHelperClient::RemovalResult PrivilegedHelperClient::removeItemsBlocking(const std::vector<std::string>& paths) {
    RemovalResult result;
    if (paths.empty()) return result;
    auto failAll = [&](const std::string& reason) {
        result.removed.clear();
        result.failed.clear();
        for (const auto& p : paths) result.failed[p] = reason;
        return result;
    };

    if (environment_.privilegedToolsDisabled && environment_.privilegedToolsDisabled()) {
        return failAll("Administrator actions are disabled by your organisation.");
    }
    if (!isBundled() || status() != Status::enabled) return failAll("The administrator helper isn't installed.");
    // The helper refuses a longer list unread; saying so here spares the user a prompt for nothing.
    if (paths.size() > Constants::maxItemsPerRequest) return failAll("Too many items in one request.");

    auto externalForm = makeExternalForm();
    if (!externalForm) return failAll("Couldn't start authorization.");

    auto connection = HelperConnection::connect(environment_.socketPath);
    if (!connection) return failAll("Couldn't reach the helper: " + connection.error().description);
    HelperConnection& helper = **connection;
    // The stand-in for the helper's code-signing requirement: only the superuser can have bound the
    // service's socket, and only a process running as the superuser is taken for the helper.
    if (helper.peer().userID != 0) {
        return failAll("Couldn't reach the helper: The helper is not running as the superuser.");
    }

    const std::string request = Protocol::encodeRequest(Protocol::RemoveItemsRequest{paths, *externalForm});
    if (!helper.writeFrame(request)) return failAll(std::string("Couldn't reach the helper: ") + interrupted);

    // One connection gives exactly one outcome — the reply or the break — so nothing can complete
    // the wait twice, and whatever the helper might send after it is never read.
    std::string body;
    auto status = helper.readFrame(body, Constants::maxFrameBytes, 30);
    if (status != HelperConnection::ReadStatus::frame) {
        return failAll(std::string("Couldn't reach the helper: ") + interrupted);
    }
    auto reply = Protocol::decodeRemovalReply(body);
    if (!reply) return failAll("Couldn't reach the helper.");
    result.removed = std::move(reply->removed);
    result.failed = std::move(reply->failed);
    return result;
}

std::future<PrivilegedHelperClient::RemovalResult> PrivilegedHelperClient::removeItems(std::vector<std::string> paths) {
    // The client must outlive the returned future.
    return std::async(std::launch::async, [this, paths = std::move(paths)] { return removeItemsBlocking(paths); });
}

PrivilegedHelperClient::LoggedRemoval PrivilegedHelperClient::removeItems(const std::vector<std::string>& paths,
                                                                          const std::map<std::string, int64_t>& sizes,
                                                                          const std::string& logAction,
                                                                          OperationLog& log) {
    const RemovalResult result = removeItemsBlocking(paths);
    LoggedRemoval logged;
    const auto now = std::chrono::system_clock::now();
    for (const auto& [path, trashPath] : result.removed) {
        OperationLog::Entry e;
        e.timestamp = now;
        e.action = logAction;
        e.path = path;
        auto size = sizes.find(path);
        e.sizeBytes = size == sizes.end() ? 0 : size->second;
        e.mode = OperationLog::Mode::trash;
        e.outcome = OperationLog::Outcome::success;
        e.dryRun = false;
        e.detail = "Removed with administrator rights";
        e.trashedPath = trashPath;
        log.append(std::move(e));
        logged.removed.insert(path);
    }
    for (const auto& [path, reason] : result.failed) {
        OperationLog::Entry e;
        e.timestamp = now;
        e.action = logAction;
        e.path = path;
        e.sizeBytes = 0;
        e.mode = OperationLog::Mode::trash;
        e.outcome = OperationLog::Outcome::failed;
        e.dryRun = false;
        e.detail = reason;
        log.append(std::move(e));
    }
    logged.failed = result.failed;
    return logged;
}

}  // namespace vantrel
