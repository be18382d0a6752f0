#pragma once
// Drives the command layer of vantrel-cli in-process: string streams for standard output and
// error, and the preference store the command should see (usually an in-memory store with forced
// values). The store is installed as AppDefaults::store for the run, as the real program does, and
// the previous store is put back afterwards.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.hpp"
#include "core/AppDefaults.hpp"

namespace vantrel::test {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline CliResult runCli(const std::vector<std::string>& arguments,
                        std::shared_ptr<PreferenceStore> store = std::make_shared<InMemoryPreferenceStore>()) {
    auto previous = AppDefaults::store();
    std::ostringstream out, err;
    cli::Context context{out, err, arguments, false, std::move(store)};
    CliResult result;
    result.status = cli::run(context);
    AppDefaults::setStore(previous);
    result.out = out.str();
    result.err = err.str();
    return result;
}

}  // namespace vantrel::test
