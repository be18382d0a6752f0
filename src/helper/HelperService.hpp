#pragma once
// The two operations of the helper, as the daemon performs them for one connected user:
// helperVersion, and removeItems — authorise, validate each path, move the accepted items into the
// requesting user's own Trash with an identity check, and answer which moved where and why the
// others did not. Nothing is ever deleted.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ManagedPolicy.hpp"
#include "core/PrivilegedHelperProtocol.hpp"
#include "core/ProcessRunner.hpp"
#include "helper/Authorizer.hpp"
#include "helper/HelperLog.hpp"
#include "helper/IdleMonitor.hpp"
#include "platform/HelperTransport.hpp"
#include "platform/UserDatabase.hpp"

namespace vantrel {

class HelperService {
public:
    struct Settings {
        std::string applicationsRoot = "/Applications";
        std::string libraryRoot = "/Library";
        std::string managedPreferencesRoot = ManagedProtectionPolicy::managedPreferencesRoot;
        // Where earlier versions looked; still read when present. None: not looked at.
        std::optional<std::string> legacyManagedPreferencesRoot = ManagedProtectionPolicy::legacyManagedPreferencesRoot;
        std::function<std::optional<UserDatabase::Account>(uint32_t)> lookUpUser = UserDatabase::account;
        // Runs the launch-item bootout.
        ProcessRunner::Runner runner = ProcessRunner::blockingRunner();
    };

    HelperService(Settings settings, std::shared_ptr<Authorizer> authorizer, const HelperLog& log, IdleMonitor& idle);

    int64_t helperVersion() const;

    // `userID` and `peer` are the connection's, as the kernel reported them when it was accepted.
    PrivilegedHelperProtocol::RemovalReply removeItems(uint32_t userID, const PeerIdentity& peer,
                                                       const std::vector<std::string>& paths,
                                                       const std::string& authorization);

    // Defines the authorization right when the system does not know it yet.
    void defineAuthorizationRight();

    const HelperLog& log() const { return log_; }

private:
    PrivilegedHelperProtocol::RemovalReply removeAuthorised(uint32_t userID, const std::vector<std::string>& paths);

    Settings settings_;
    std::shared_ptr<Authorizer> authorizer_;
    const HelperLog& log_;
    IdleMonitor& idle_;
};

}  // namespace vantrel
