// vantrel-cli: the read-only command-line tool. Everything but the process plumbing lives in Cli.cpp.
#include <iostream>

#include "cli/Cli.hpp"
#include "core/AppDefaults.hpp"

int main(int argc, char** argv) {
    vantrel::cli::Context context{std::cout, std::cerr, {}, false, nullptr};
    for (int i = 1; i < argc; ++i) context.arguments.emplace_back(argv[i]);
    // The application's own suite, so every reader sees its settings and the administrator's forced values.
    context.store = vantrel::PreferenceStore::suite(vantrel::AppDefaults::appDomain);
    const int status = vantrel::cli::run(context);
    std::cout.flush();
    std::cerr.flush();
    return status;
}
