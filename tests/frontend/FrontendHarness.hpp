#pragma once
// Drives the front end in-process: string streams for standard output and error, the answers typed
// on a pretend terminal, which streams count as terminals, and the preference store the run should
// see (usually an in-memory store with forced values). The previous store is put back afterwards.

#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppDefaults.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::test {

struct FrontendResult {
    int status = -1;
    std::string out;
    std::string err;
};

struct FrontendSetup {
    std::shared_ptr<PreferenceStore> store = std::make_shared<InMemoryPreferenceStore>();
    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    bool errorIsTerminal = false;
    bool noColor = false;
    std::deque<std::string> answers;  // lines typed, one per question; none left reads as end of input
    const SafeFileDeleter* deleter = nullptr;
    std::shared_ptr<PrivilegedHelperClient> helper;
    bool interrupted = false;  // Ctrl-C pressed before the run starts
};

// A context over `out` and `err` as `setup` describes.
inline frontend::Context makeContext(std::ostringstream& out, std::ostringstream& err, FrontendSetup& setup,
                                     std::vector<std::string> arguments = {}) {
    frontend::Context context(out, err, std::move(arguments));
    context.inputIsTerminal = setup.inputIsTerminal;
    context.outputIsTerminal = setup.outputIsTerminal;
    context.errorIsTerminal = setup.errorIsTerminal;
    context.noColor = setup.noColor;
    context.readAnswer = [&setup](std::stop_token) -> std::optional<std::string> {
        if (setup.answers.empty()) return std::nullopt;
        auto answer = setup.answers.front();
        setup.answers.pop_front();
        return answer;
    };
    context.store = setup.store;
    context.deleter = setup.deleter;
    context.helper = setup.helper;
    if (setup.interrupted) context.stop.request_stop();
    return context;
}

inline FrontendResult runFrontend(const std::vector<std::string>& arguments, FrontendSetup setup = {}) {
    auto previous = AppDefaults::store();
    std::ostringstream out, err;
    auto context = makeContext(out, err, setup, arguments);
    FrontendResult result;
    result.status = frontend::run(context);
    AppDefaults::setStore(previous);
    result.out = out.str();
    result.err = err.str();
    return result;
}

}  // namespace vantrel::test
