/*
 * Routes log records to one process-wide sink, which defaults to syslog and can be swapped, for
 * example for a capturing sink in tests. writeLog copies the current sink's shared pointer under a
 * mutex and writes outside that lock, so a sink replaced mid-write still finishes the record it
 * was handed. ScopedLogCapture installs a CapturingLogSink for its lifetime and puts the earlier
 * sink back when destroyed. Nested captures therefore have to end in reverse order to restore the
 * right sink.
 */
#include "platform/Log.hpp"

#include <syslog.h>

namespace vantrel {

std::string LogRecord::redacted() const {
    std::string out;
    // Private parts become the literal <private>, so syslog never receives their text; full()
    // keeps the text for in-process matching.
    for (const auto& p : parts) out += p.isPrivate ? std::string("<private>") : p.text;
    return out;
}

std::string LogRecord::full() const {
    std::string out;
    for (const auto& p : parts) out += p.text;
    return out;
}

namespace {
int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to
    // LogLevel.
    return LOG_INFO;
}

std::mutex& sinkLock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<LogSink>& sinkSlot() {
    // Made on first use, so a record written before any setLogSink still goes to syslog.
    static std::shared_ptr<LogSink> s = std::make_shared<SyslogSink>();
    return s;
}
}  // namespace

void SyslogSink::write(const LogRecord& record) {
    std::lock_guard guard(lock_);
    // openlog is called again only when the subsystem changes; records that alternate between two
    // subsystems reopen it every time.
    if (openedIdent_ != record.subsystem) {
        // openlog keeps the pointer, so the string must outlive the call; it lives in this sink.
        openedIdent_ = record.subsystem;
        openlog(openedIdent_.c_str(), LOG_PID, LOG_USER);
    }
    const std::string text = "[" + record.category + "] " + record.redacted();
    syslog(syslogPriority(record.level), "%s", text.c_str());
}

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard guard(lock_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard guard(lock_);
    return records_;
}

std::vector<LogRecord> CapturingLogSink::matching(std::string_view category, std::string_view needle) const {
    std::lock_guard guard(lock_);
    std::vector<LogRecord> out;
    for (const auto& r : records_)
        if (r.category == category && r.full().find(needle) != std::string::npos) out.push_back(r);
    return out;
}

void CapturingLogSink::clear() {
    std::lock_guard guard(lock_);
    records_.clear();
}

std::shared_ptr<LogSink> logSink() {
    std::lock_guard guard(sinkLock());
    return sinkSlot();
}

void setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard guard(sinkLock());
    // A null argument restores a fresh syslog sink rather than silencing logging, so the slot
    // never holds null.
    sinkSlot() = sink ? std::move(sink) : std::make_shared<SyslogSink>();
}

void writeLog(const LogRecord& record) {
    if (auto sink = logSink()) sink->write(record);
}

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CapturingLogSink>()), previous_(logSink()) {
    setLogSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() { setLogSink(previous_); }

}  // namespace vantrel
