#pragma once
// The interactive browser: a storage analysis session measures, the model orders and selects, the
// view lays out, the screen paints and reads keys. Everything runs on the main queue's thread: the
// session's measurements and the removals run on worker threads and report back through the queue,
// which the browser drains between keys. The browser never walks a folder itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/Uuid.hpp"
#include "features/analyze/AnalyzeScanSession.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::frontend::browse {

struct BrowseOutcome {
    std::optional<Uuid> sessionID;  // the cleanup session of the removals, when there were any
    int moved = 0;
    int64_t movedBytes = 0;
};

struct BrowseOptions {
    std::string folder;     // standardised, an existing folder
    bool colour = false;    // colours allowed (a terminal, NO_COLOR unset)
    bool unicode = true;    // the locale shows UTF-8
    // Called by each measurement before it walks (a test build holds measurements here).
    std::function<void(DiskScanner::Token&)> beforeMeasure;
};

// Runs until the user quits (or Ctrl-C stops `run`); the terminal is given back before it returns.
BrowseOutcome browse(Run& run, const BrowseOptions& options);

}  // namespace vantrel::frontend::browse
