/*
 * Turns the helper's arguments into options. Defaults for the log file, its legacy path and the
 * authorization definitions folder are filled in first, then every option is read as a pair with
 * its value. A repeated single-valued option keeps its last value, while --allow-client collects
 * each one.
 */
#include "helper/HelperOptions.hpp"

#include <algorithm>
#include <iterator>

#include "helper/HelperLog.hpp"
#include "platform/AuthorizationAuthority.hpp"

namespace vantrel {

const char* HelperOptions::usage() {
    return "usage: com.quillmere.Vantrel.helper [--socket PATH] [--log-file PATH] [--polkit-actions DIR]\n"
           "       [--allow-client PATH]... [--applications-root DIR] [--library-root DIR]\n";
}

Expected<HelperOptions> HelperOptions::parse(const std::vector<std::string>& arguments) {
    HelperOptions options;
    options.logFile = HelperLog::defaultPath;
    options.legacyLogFile = HelperLog::legacyPath;
    options.polkitActions = AuthorizationAuthority::defaultDefinitionsFolder();
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        static const char* const known[] = {"--socket", "--log-file", "--polkit-actions", "--allow-client",
                                            "--applications-root", "--library-root"};
        if (std::find(std::begin(known), std::end(known), option) == std::end(known)) {
            return Error::message("unknown option " + option);
        }
        // An option at the end with no value fails: ["--socket"] gives "missing value for
        // --socket".
        if (i + 1 >= arguments.size()) return Error::message("missing value for " + option);
        const std::string& value = arguments[++i];
        // A value must start with '/' and hold no NUL byte; "run/x" after --socket gives "--socket
        // needs an absolute path".
        if (value.empty() || value[0] != '/' || value.find('\0') != std::string::npos) {
            return Error::message(option + " needs an absolute path");
        }
        if (option == "--socket") options.socketPath = value;
        else if (option == "--log-file") {
            options.logFile = value;
            // A chosen log file takes no legacy file over.
            options.legacyLogFile.reset();
        }
        else if (option == "--polkit-actions") options.polkitActions = value;
        else if (option == "--allow-client") options.allowedClients.push_back(value);
        else if (option == "--applications-root") options.applicationsRoot = value;
        else options.libraryRoot = value;
    }
    return options;
}

}  // namespace vantrel
