#include "helper/HelperService.hpp"

#include "core/AppDefaults.hpp"
#include "core/HelperPolicy.hpp"
#include "core/ManagedPolicy.hpp"
#include "core/PathProtection.hpp"
#include "core/PathText.hpp"
#include "core/PrivilegedHelperConstants.hpp"
#include "core/SecureMove.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Trash.hpp"

namespace vantrel {

namespace Constants = PrivilegedHelperConstants;
using PrivilegedHelperProtocol::RemovalReply;

namespace {

void failAll(RemovalReply& reply, const std::vector<std::string>& paths, const std::string& reason) {
    for (const auto& p : paths) reply.failed[p] = reason;
}

// Launch items are stopped before they are moved; the result does not matter.
constexpr double bootoutTimeoutSeconds = 20;

}  // namespace

HelperService::HelperService(Settings settings, std::shared_ptr<Authorizer> authorizer, const HelperLog& log,
                             IdleMonitor& idle)
    : settings_(std::move(settings)), authorizer_(std::move(authorizer)), log_(log), idle_(idle) {}

int64_t HelperService::helperVersion() const { return Constants::protocolVersion; }

void HelperService::defineAuthorizationRight() {
    if (authorizer_->rightExists(Constants::authorizationRight)) return;
    int status = authorizer_->defineRight(Constants::authorizationRight, Constants::authorizationRightDescription);
    if (status == 0) log_.note("defined authorization right");
    else log_.note("could not define authorization right: " + std::to_string(status));
}

RemovalReply HelperService::removeItems(uint32_t userID, const PeerIdentity& peer, const std::vector<std::string>& paths,
                                        const std::string& authorization) {
    const std::string uid = std::to_string(userID);
    idle_.requestStarted();
    struct Finished {
        IdleMonitor& idle;
        ~Finished() { idle.requestFinished(); }
    } finished{idle_};

    log_.note("request from uid " + uid + " for " + std::to_string(paths.size()) + " item(s)");

    auto refused = [&] {
        log_.note("request from uid " + uid + " refused: no administrator authorization");
        RemovalReply reply;
        failAll(reply, paths, "An administrator didn't approve this.");
        return reply;
    };

    if (authorization.size() != Constants::authorizationExternalFormBytes) {
        log_.note("authorization blob has the wrong size: " + std::to_string(authorization.size()));
        return refused();
    }
    if (int status = authorizer_->readExternalForm(authorization); status != 0) {
        log_.note("could not read the app's authorization: " + std::to_string(status));
        return refused();
    }
    if (int status = authorizer_->copyRight(Constants::authorizationRight, peer); status != 0) {
        log_.note("authorization not granted: " + std::to_string(status));
        return refused();
    }
    return removeAuthorised(userID, paths);
}

RemovalReply HelperService::removeAuthorised(uint32_t userID, const std::vector<std::string>& paths) {
    const std::string uid = std::to_string(userID);
    RemovalReply reply;

    if (paths.size() > Constants::maxItemsPerRequest) {
        log_.note("request from uid " + uid + " refused: " + std::to_string(paths.size()) + " items");
        failAll(reply, paths, "Too many items in one request.");
        return reply;
    }

    // The user's own Trash (the desktop's home Trash; root cannot know the user's $XDG_DATA_HOME, so
    // the default place): a real folder, reached without following links, that the user owns. It
    // stays open for the whole request, so every name is chosen and every move made inside it.
    auto account = settings_.lookUpUser(userID);
    std::optional<SecureMove::UserTrash> trash;
    if (account && !account->home.empty() && account->home[0] == '/') {
        auto opened = SecureMove::openUserTrash(Trash(account->home, userID).homeTrash(), userID, account->groupID);
        if (opened) trash = std::move(*opened);
    }
    if (!trash) {
        log_.note("request from uid " + uid + " refused: no Trash of the user's own");
        failAll(reply, paths, "Couldn't find your Trash.");
        return reply;
    }

    // The administrator's protection for this user. No home of root's is protected in its place:
    // the helper judges system locations only.
    const auto policy = ManagedProtectionPolicy::load(std::optional<std::string>(account->name),
                                                      settings_.managedPreferencesRoot, AppDefaults::appDomain);
    const auto protectedPaths = policy.normalisedPaths();
    const auto protectedPrefixes = policy.protectedBundlePrefixes;
    const PathProtection protection("/var/empty", [protectedPaths] { return protectedPaths; },
                                    [protectedPrefixes] { return protectedPrefixes; });

    for (const auto& path : paths) {
        auto kind = HelperPolicy::validateRemoval(path, settings_.applicationsRoot, settings_.libraryRoot, protection);
        if (!kind) {
            log_.note("refused " + path + ": " + kind.error().description);
            reply.failed[path] = kind.error().description;
            continue;
        }
        auto identity = SecureMove::identity(path);
        if (!identity) {
            log_.note("failed " + path + ": No longer exists.");
            reply.failed[path] = "No longer exists.";
            continue;
        }
        if (*kind == HelperPolicy::Kind::launchItem) {
            const std::string domain =
                path.find("/LaunchDaemons/") != std::string::npos ? std::string("system") : "gui/" + uid;
            (void)settings_.runner("/bin/launchctl", {"bootout", domain, path}, bootoutTimeoutSeconds);
        }
        auto moved = SecureMove::moveToTrash(path, *trash, *identity);
        if (!moved) {
            log_.note("failed " + path + ": " + moved.error().description);
            reply.failed[path] = moved.error().description;
            continue;
        }
        reply.removed[path] = *moved;
        log_.note("moved " + path + " to the Trash of uid " + uid);
    }
    return reply;
}

}  // namespace vantrel
