/*
 * Implements the authorizer through the platform's authorization authority. A right is checked by
 * running the authority's check command for the live peer process through the injected runner. A
 * definition is a file in the definitions folder. The caller checks the external form's size, so
 * readExternalForm accepts any input.
 */
#include "helper/Authorizer.hpp"

#include "platform/AuthorizationAuthority.hpp"

namespace vantrel {

SystemAuthorizer::SystemAuthorizer(std::string definitionsFolder, ProcessRunner::Runner runner)
    : definitionsFolder_(std::move(definitionsFolder)), runner_(std::move(runner)) {}

int SystemAuthorizer::readExternalForm(const std::string&) { return 0; }

int SystemAuthorizer::copyRight(const std::string& right, const PeerIdentity& peer,
                                const AuthorizationAuthority::Details& details) {
    auto command = AuthorizationAuthority::checkCommand(right, peer, /*allowInteraction=*/true, details);
    auto out = runner_(command.executable, command.arguments, checkTimeoutSeconds);
    if (out.launchFailed) return -1;
    // A time-out never reads as success: exit code 0 becomes -1, and any other code is passed on.
    if (out.timedOut) return out.exitCode != 0 ? out.exitCode : -1;
    return out.exitCode;
}

bool SystemAuthorizer::rightExists(const std::string& right) {
    return AuthorizationAuthority::isDefined(definitionsFolder_, right);
}

int SystemAuthorizer::defineRight(const std::string& right, const std::string& description) {
    auto written = AuthorizationAuthority::define(definitionsFolder_, right, description);
    if (written) return 0;
    int number = written.error().posixNumber();
    // A failure without a POSIX number maps to -1, so it cannot pass for success.
    return number != 0 ? number : -1;
}

}  // namespace vantrel
