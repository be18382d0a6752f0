#pragma once
// The engine's log channels: subsystem "com.quillmere.Vantrel", one channel per category.
// Messages are built from parts; file paths are always private, action names, counts, sizes and
// error descriptions public. Example:
//   Log::deletion.error({Log::pub("Move to Trash failed: "), Log::priv(path)});

#include <initializer_list>
#include <string>

#include "platform/Log.hpp"

namespace vantrel::Log {

inline constexpr const char* subsystem = "com.quillmere.Vantrel";

inline LogPart pub(std::string text) { return LogPart{std::move(text), false}; }
inline LogPart priv(std::string text) { return LogPart{std::move(text), true}; }

class Channel {
public:
    constexpr explicit Channel(const char* category) : category_(category) {}
    const char* category() const { return category_; }

    void log(LogLevel level, std::initializer_list<LogPart> parts) const;
    void debug(std::initializer_list<LogPart> parts) const { log(LogLevel::debug, parts); }
    void info(std::initializer_list<LogPart> parts) const { log(LogLevel::info, parts); }
    void notice(std::initializer_list<LogPart> parts) const { log(LogLevel::notice, parts); }
    void error(std::initializer_list<LogPart> parts) const { log(LogLevel::error, parts); }
    void fault(std::initializer_list<LogPart> parts) const { log(LogLevel::fault, parts); }

private:
    const char* category_;
};

inline constexpr Channel deletion{"deletion"};
inline constexpr Channel scan{"scan"};
inline constexpr Channel process{"process"};
inline constexpr Channel app{"app"};
inline constexpr Channel audit{"audit"};

}  // namespace vantrel::Log
