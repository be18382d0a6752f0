#include "helper/HelperLog.hpp"

#include <fmt/format.h>

#include <ctime>

#include "core/PathText.hpp"
#include "platform/Log.hpp"
#include "platform/LogFile.hpp"
#include "platform/OperationLogFiles.hpp"

namespace vantrel {

HelperLog::HelperLog(std::string path, Now now) : path_(std::move(path)), now_(std::move(now)) {}

HelperLog::HelperLog(std::string path, std::optional<std::string> legacyPath, Now now)
    : path_(std::move(path)), legacyPath_(std::move(legacyPath)), now_(std::move(now)) {
    if (legacyPath_ && *legacyPath_ == path_) legacyPath_.reset();
}

// One rule for every line that shows a name: the same escapes as the front end's text output.
std::string HelperLog::escaped(std::string_view message) { return PathText::displayable(message); }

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
    // The file an earlier version kept goes on at the new place; a file already there is never
    // replaced, and the older one then stays where it is.
    std::call_once(tookOverLegacy_, [this] {
        if (!legacyPath_ || !LogFile::exists(*legacyPath_) || LogFile::exists(path_)) return;
        (void)LogFile::makeFolderFor(path_);
        if (OperationLogFiles::moveFile(*legacyPath_, path_)) LogFile::removeEmptyFolderOf(*legacyPath_);
    });
    // The log names users' files: root's alone to read.
    (void)LogFile::appendLine(path_, line(now_(), message), 0600);
}

}  // namespace vantrel
