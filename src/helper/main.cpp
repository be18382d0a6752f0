// com.quillmere.Vantrel.helper: the privileged helper daemon. Started as root by the service
// manager when a client connects to its socket; exits after a minute without requests.

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/PrivilegedHelperConstants.hpp"
#include "helper/Authorizer.hpp"
#include "helper/HelperLog.hpp"
#include "helper/HelperOptions.hpp"
#include "helper/HelperService.hpp"
#include "helper/IdleMonitor.hpp"
#include "helper/Listener.hpp"
#include "platform/HelperTransport.hpp"
#include "platform/PeerVerifier.hpp"

using namespace vantrel;

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto options = HelperOptions::parse(arguments);
    if (!options) {
        std::fprintf(stderr, "%s\n%s", options.error().description.c_str(), HelperOptions::usage());
        return 64;
    }
    // A client that goes away must not end the helper.
    std::signal(SIGPIPE, SIG_IGN);

    HelperLog log(options->logFile, options->legacyLogFile);

    // Listen: on the socket the service manager passed, or where the command line says.
    std::unique_ptr<HelperListener> listener;
    if (options->socketPath) {
        auto bound = HelperListener::listenAt(*options->socketPath);
        if (!bound) {
            log.note("could not listen on " + *options->socketPath + ": " + bound.error().description);
            return 1;
        }
        listener = std::move(*bound);
    } else {
        auto inherited = HelperListener::fromServiceManager();
        if (!inherited) {
            log.note("could not use the socket of the service manager: " + inherited.error().description);
            return 1;
        }
        listener = std::move(*inherited);
        if (!listener) {
            // Started by hand: the service's own place.
            auto bound = HelperListener::listenAt(PrivilegedHelperConstants::defaultSocketPath);
            if (!bound) {
                log.note(std::string("could not listen on ") + PrivilegedHelperConstants::defaultSocketPath + ": " +
                         bound.error().description);
                return 1;
            }
            listener = std::move(*bound);
        }
    }

    IdleMonitor idle;
    idle.start();

    HelperService::Settings settings;
    settings.applicationsRoot = options->applicationsRoot;
    settings.libraryRoot = options->libraryRoot;
    HelperService service(settings, std::make_shared<SystemAuthorizer>(options->polkitActions), log, idle);
    service.defineAuthorizationRight();

    const std::vector<std::string> allowList = options->allowedClients;
    ListenerDelegate delegate(service, [allowList](const HelperConnection& connection) {
        return PeerVerifier::refusal(connection, allowList);
    });
    log.note("helper started (protocol " + std::to_string(PrivilegedHelperConstants::protocolVersion) + ")");
    delegate.run(*listener);
    return 0;
}
