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
namespace Protocol = PrivilegedHelperProtocol;
using PrivilegedHelperProtocol::RemovalReply;

namespace {

void failAll(RemovalReply& reply, const std::vector<std::string>& paths, const std::string& reason) {
    for (const auto& p : paths) reply.failed[p] = reason;
}

// What a path can add to a reply when it fails.
size_t worstFailureBytes(const std::string& path) {
    return Protocol::encodedTextBytes(path) + 2 + Protocol::maxReasonBytes;
}

// What the administrator's prompt can show: how many items, and the first few paths, one per line.
// The paths are the client's text: escaped like log lines, so none can pose as several or reorder
// what is shown, and shortened.
constexpr size_t pathsShownInPrompt = 5;
constexpr size_t promptPathBytes = 200;

AuthorizationAuthority::Details promptDetails(const std::vector<std::string>& paths) {
    std::string shown;
    for (size_t i = 0; i < paths.size() && i < pathsShownInPrompt; ++i) {
        std::string path = HelperLog::escaped(paths[i]);
        if (path.size() > promptPathBytes) {
            size_t cut = promptPathBytes;
            while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
            path = path.substr(0, cut) + "\u2026";
        }
        if (!shown.empty()) shown += '\n';
        shown += path;
    }
    if (paths.size() > pathsShownInPrompt) shown += "\n(and " + std::to_string(paths.size() - pathsShownInPrompt) + " more)";
    return {{"vantrel.item-count", std::to_string(paths.size())}, {"vantrel.paths", shown}};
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
    if (int status = authorizer_->copyRight(Constants::authorizationRight, peer, promptDetails(paths)); status != 0) {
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
    std::vector<std::string> roots{settings_.managedPreferencesRoot};
    if (settings_.legacyManagedPreferencesRoot) roots.push_back(*settings_.legacyManagedPreferencesRoot);
    const auto policy =
        ManagedProtectionPolicy::load(std::optional<std::string>(account->name), roots, AppDefaults::appDomain);
    const auto protectedPaths = policy.normalisedPaths();
    const auto protectedPrefixes = policy.protectedBundlePrefixes;
    const PathProtection protection("/var/empty", [protectedPaths] { return protectedPaths; },
                                    [protectedPrefixes] { return protectedPrefixes; });

    // The reply must fit in one frame, which is all the client reads. Until a path is handled it is
    // counted as if it failed with the longest reason; a path is moved only when its entry in the
    // removed map fits beside that. The request decoder already refused paths that could not fit
    // even as failures, so only absurd requests ever see "Too many items in one request." here.
    size_t replyBytes = Protocol::emptyRemovalReplyBytes;
    size_t stillToCome = 0;
    for (const auto& path : paths) stillToCome += worstFailureBytes(path);
    auto fail = [&](const std::string& path, const std::string& reason) {
        std::string shortened = Protocol::shortenedReason(reason);
        replyBytes += Protocol::replyEntryBytes(path, shortened);
        reply.failed[path] = std::move(shortened);
    };

    for (const auto& path : paths) {
        stillToCome -= worstFailureBytes(path);
        auto kind = HelperPolicy::validateRemoval(path, settings_.applicationsRoot, settings_.libraryRoot, protection);
        if (!kind) {
            log_.note("refused " + path + ": " + kind.error().description);
            fail(path, kind.error().description);
            continue;
        }
        auto identity = SecureMove::identity(path);
        if (!identity) {
            log_.note("failed " + path + ": No longer exists.");
            fail(path, "No longer exists.");
            continue;
        }
        // The name in the Trash is the item's own or one with a number of at most six digits.
        const size_t removedBytes =
            Protocol::replyEntryBytes(path, PathText::join(trash->path + "/files", PathText::lastComponent(path))) + 7;
        if (replyBytes + removedBytes + stillToCome > Constants::maxFrameBytes) {
            log_.note("failed " + path + ": the reply would be too long");
            fail(path, "Too many items in one request.");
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
            fail(path, moved.error().description);
            continue;
        }
        reply.removed[path] = *moved;
        replyBytes += Protocol::replyEntryBytes(path, reply.removed[path]);
        log_.note("moved " + path + " to the Trash of uid " + uid);
    }
    return reply;
}

}  // namespace vantrel
