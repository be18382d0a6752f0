#pragma once
// The helper's notes: each goes to the "helper" log channel (subsystem
// "com.quillmere.Vantrel.helper") and, as one line "<ISO 8601 UTC time> <message>", to the helper's
// own log file. Writing never fails the caller.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Paths.hpp"

namespace vantrel {

class HelperLog {
public:
    static constexpr const char* subsystem = "com.quillmere.Vantrel.helper";
    static constexpr const char* category = "helper";
    static constexpr const char* defaultPath = Paths::helperLogFile;
    // Where earlier versions wrote the file; what lies there is moved to `path` by the first note.
    static constexpr const char* legacyPath = Paths::legacyHelperLogFile;

    using Now = std::function<std::chrono::system_clock::time_point()>;

    explicit HelperLog(std::string path = defaultPath, Now now = [] { return std::chrono::system_clock::now(); });
    HelperLog(std::string path, std::optional<std::string> legacyPath,
              Now now = [] { return std::chrono::system_clock::now(); });

    void note(std::string_view message) const;

    const std::string& path() const { return path_; }

    // One line of the file. Control characters in the message (a path sent by a client may hold a
    // line feed), C1 controls, the line and paragraph separators and the bidirectional marks and
    // controls are written as escapes (\n, \x01, \u2028), so no message can forge a line of its own
    // or show itself in another order. The file is readable by root only.
    static std::string line(std::chrono::system_clock::time_point when, std::string_view message);
    static std::string escaped(std::string_view message);

private:
    std::string path_;
    std::optional<std::string> legacyPath_;
    Now now_;
    mutable std::once_flag tookOverLegacy_;
};

}  // namespace vantrel
