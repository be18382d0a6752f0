#include "helper/HelperLog.hpp"

#include <fmt/format.h>

#include <ctime>

#include "platform/Log.hpp"
#include "platform/LogFile.hpp"

namespace vantrel {

HelperLog::HelperLog(std::string path, Now now) : path_(std::move(path)), now_(std::move(now)) {}

std::string HelperLog::escaped(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (unsigned char c : message) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::string HelperLog::line(std::chrono::system_clock::time_point when, std::string_view message) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {}\n", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, escaped(message));
}

void HelperLog::note(std::string_view message) const {
    LogRecord record;
    record.level = LogLevel::notice;
    record.subsystem = subsystem;
    record.category = category;
    record.parts.push_back(LogPart{escaped(message), false});
    writeLog(record);
    (void)LogFile::appendLine(path_, line(now_(), message));
}

}  // namespace vantrel
