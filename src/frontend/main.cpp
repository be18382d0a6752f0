// vantrel: the front end. Everything but the process plumbing lives in the frontend library.
#include <iostream>

#include "core/AppDefaults.hpp"
#include "core/OperationLog.hpp"
#include "frontend/Frontend.hpp"
#include "platform/Terminal.hpp"

int main(int argc, char** argv) {
    using vantrel::Terminal::Stream;
    vantrel::frontend::Context context(std::cout, std::cerr, {});
    for (int i = 1; i < argc; ++i) context.arguments.emplace_back(argv[i]);
    context.inputIsTerminal = vantrel::Terminal::isTerminal(Stream::input);
    context.outputIsTerminal = vantrel::Terminal::isTerminal(Stream::output);
    context.errorIsTerminal = vantrel::Terminal::isTerminal(Stream::error);
    context.noColor = vantrel::Terminal::environmentValue("NO_COLOR").has_value() ||
                      vantrel::Terminal::environmentValue("TERM").value_or("") == "dumb";
    context.columns = vantrel::Terminal::columns(Stream::error).value_or(80);
    context.readAnswer = [](std::stop_token stop) { return vantrel::Terminal::readLine(stop); };
    // The application's own suite, so every reader sees its settings and the administrator's forced values.
    context.store = vantrel::PreferenceStore::suite(vantrel::AppDefaults::appDomain);

    // Ctrl-C (or SIGTERM) asks the running work to stop; it then reports what was done and exits with
    // 130. A second one while that is still going on ends the program sooner, but never between moving
    // an item and writing its record: the move in progress is finished and recorded, every queued
    // record reaches the log, and only then does the program end.
    auto& stop = context.stop;
    vantrel::Terminal::InterruptWatcher watcher([&stop] {
        if (stop.stop_requested()) {
            std::cerr << "\nInterrupted.\n" << std::flush;
            vantrel::OperationLog::exitAfterRecording(130);
        }
        stop.request_stop();
    });

    const int status = vantrel::frontend::run(context);
    std::cout.flush();
    std::cerr.flush();
    return status;
}
