/*
 * Turns a level and message parts into one record tagged with the subsystem and category, then
 * writes it.
 */
#include "core/Log.hpp"

namespace vantrel::Log {

void Channel::log(LogLevel level, std::initializer_list<LogPart> parts) const {
    LogRecord record;
    record.level = level;
    record.subsystem = subsystem;
    record.category = category_;
    record.parts.assign(parts.begin(), parts.end());
    writeLog(record);
}

}  // namespace vantrel::Log
