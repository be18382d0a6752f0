#pragma once
// The sink behind the engine's log channels. A record is a level, a subsystem, a category and a
// message made of parts, each part public or private. The system sink writes private parts as
// "<private>" so that paths never reach the system log; the capturing sink keeps everything for tests.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class LogLevel { debug, info, notice, error, fault };

struct LogPart {
    std::string text;
    bool isPrivate = false;
};

struct LogRecord {
    LogLevel level = LogLevel::info;
    std::string subsystem;
    std::string category;
    std::vector<LogPart> parts;

    // The message with private parts replaced by "<private>".
    std::string redacted() const;
    // The message with every part as written.
    std::string full() const;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// syslog(3), ident = the record's subsystem, message "[category] text" with private parts redacted.
class SyslogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;

private:
    std::mutex lock_;
    std::string openedIdent_;
};

// Keeps every record in memory; tests install one and read what was logged.
class CapturingLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    // Records of one category whose full text contains `needle`.
    std::vector<LogRecord> matching(std::string_view category, std::string_view needle = {}) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<LogRecord> records_;
};

// The process-wide sink; the system sink until replaced. Thread-safe.
std::shared_ptr<LogSink> logSink();
void setLogSink(std::shared_ptr<LogSink> sink);
void writeLog(const LogRecord& record);

// Installs a capturing sink for the lifetime of the guard and restores the previous sink after.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    CapturingLogSink& sink() { return *sink_; }

private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace vantrel
