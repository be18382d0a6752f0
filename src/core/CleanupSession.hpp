#pragma once
// A cleanup session: the operation-log entries that one execution of the safe file deleter wrote
// under one session identifier. Nothing is stored; sessions are rebuilt from the log on each request
// (OperationLog::cleanupSessions), and the recovery of their items builds on this record.

#include <algorithm>
#include <string>
#include <vector>

#include "core/OperationLog.hpp"
#include "core/Uuid.hpp"

namespace vantrel {

struct CleanupSession {
    Uuid id;
    std::vector<OperationLog::Entry> entries;  // in log order

    // The earliest timestamp among the entries; the earliest representable date when there are none.
    OperationLog::Timestamp date() const {
        if (entries.empty()) return OperationLog::Timestamp::min();
        OperationLog::Timestamp earliest = entries.front().timestamp;
        for (const auto& entry : entries) earliest = std::min(earliest, entry.timestamp);
        return earliest;
    }
    // The action of the first entry; "clean" when there are none.
    std::string action() const { return entries.empty() ? std::string("clean") : entries.front().action; }

    bool operator==(const CleanupSession&) const = default;
};

}  // namespace vantrel
