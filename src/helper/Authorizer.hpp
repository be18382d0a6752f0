#pragma once
// Asks the system whether a connecting process holds the helper's right. The helper keeps the order
// of the platform's authorization services: rebuild a reference from the client's external form,
// then ask for the right with user interaction allowed (the administrator prompt). Every answer is a
// status: 0 means success, anything else is noted and refused.

#include <memory>
#include <string>

#include "core/ProcessRunner.hpp"
#include "platform/AuthorizationAuthority.hpp"
#include "platform/HelperTransport.hpp"

namespace vantrel {

class Authorizer {
public:
    virtual ~Authorizer() = default;
    // Rebuilds an authorization reference from its 32-byte external form.
    virtual int readExternalForm(const std::string& externalForm) = 0;
    // Whether `peer` holds `right`, asking an administrator where the system allows it; the prompt
    // may show `details` (what the request is about).
    virtual int copyRight(const std::string& right, const PeerIdentity& peer,
                          const AuthorizationAuthority::Details& details) = 0;
    virtual bool rightExists(const std::string& right) = 0;
    virtual int defineRight(const std::string& right, const std::string& description) = 0;
};

// The system's authority: the right is an action of the authorization daemon, checked for the
// peer process (pid, start time and uid) by the authority's check tool through the process runner.
class SystemAuthorizer final : public Authorizer {
public:
    // The user has this long to answer the administrator prompt.
    static constexpr double checkTimeoutSeconds = 300;

    SystemAuthorizer(std::string definitionsFolder, ProcessRunner::Runner runner = ProcessRunner::blockingRunner());

    // The authority here judges the live process itself rather than a token the client made, so
    // there is no reference to rebuild: the external form is only required to have the right size.
    int readExternalForm(const std::string& externalForm) override;
    // The check tool's exit status; -1 when it could not be started, and never 0 after a time-out.
    int copyRight(const std::string& right, const PeerIdentity& peer,
                  const AuthorizationAuthority::Details& details) override;
    bool rightExists(const std::string& right) override;
    // 0, or the POSIX number of the failure to write the definition.
    int defineRight(const std::string& right, const std::string& description) override;

private:
    std::string definitionsFolder_;
    ProcessRunner::Runner runner_;
};

}  // namespace vantrel
