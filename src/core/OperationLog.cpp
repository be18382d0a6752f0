#include "core/OperationLog.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "core/AppDefaults.hpp"
#include "core/Log.hpp"
#include "core/ManagedPolicy.hpp"
#include "core/PathText.hpp"
#include "core/SaturatingMath.hpp"
#include "platform/OperationLogFiles.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Paths.hpp"
#include "platform/ProcessIdentity.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// `path` with the extension of its last component replaced by `extension` ("operations.log" →
// "operations.totals.json"); a name without an extension gets it appended. A leading dot does not
// start an extension.
std::string replacingExtension(const std::string& path, std::string_view extension) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    std::string stem = path;
    if (dot != std::string::npos && dot > nameStart) stem = path.substr(0, dot);
    return stem + "." + std::string(extension);
}

std::optional<std::string> readSmallFile(const std::string& path) {
    // The totals file is a few hundred bytes; anything far larger is not one.
    auto bytes = readWholeFile(path, 1 << 20);
    if (!bytes) return std::nullopt;
    return std::move(bytes).value();
}

}  // namespace

// Lines of a file tail: one buffer and the spans of its lines, so that a full verification does not
// make a string per line.
struct OperationLog::Lines {
    std::string buffer;
    std::vector<std::pair<size_t, size_t>> spans;  // offset, length
    std::string_view operator[](size_t i) const { return std::string_view(buffer).substr(spans[i].first, spans[i].second); }
    size_t size() const { return spans.size(); }
    bool empty() const { return spans.empty(); }
};

// ------------------------------------------------------------------------------------------------
// Location and construction

std::optional<std::string> OperationLog::sharedLogURLOverride(std::string_view firstArgument,
                                                              const std::optional<std::string>& bundleIdentifier,
                                                              int processID, std::string_view temporaryDirectory) {
    const std::string name = PathText::lastComponent(firstArgument);
    if (bundleIdentifier == std::string(AppDefaults::appDomain) || name == "Vantrel" || name == "vantrel-cli" ||
        name == "vantrel")
        return std::nullopt;
    return PathText::join(PathText::join(temporaryDirectory, "Vantrel-" + std::to_string(processID)), "operations.log");
}

std::optional<std::string> OperationLog::sharedLogURLOverride() {
    return sharedLogURLOverride(ProcessIdentity::firstArgument().value_or(""), ProcessIdentity::mainBundleIdentifier(),
                                ProcessIdentity::currentProcessID(), Paths::temporaryDirectory());
}

std::string OperationLog::defaultLogURL() {
    return PathText::join(PathText::join(Paths::userLibrary(), "Logs/Vantrel"), "operations.log");
}

namespace {
void flushSharedLogAtExit() { OperationLog::shared().flush(); }
}  // namespace

OperationLog& OperationLog::shared() {
    static OperationLog* const instance = [] {
        const auto stored = AppDefaults::store()->boolean(AppStorageKey::operationLogEnabled);
        auto* log = new OperationLog(sharedLogURLOverride(), stored.value_or(true), true, defaultMaxFileBytes);
        // Entries still queued when the process ends must reach the file. The handler runs before the
        // destructors of everything set up earlier, so the digest library and the log sink are made
        // first and are still there when it runs. The instance itself is never destroyed: other
        // threads may append until the very end.
        (void)hash({});
        (void)logSink();
        (void)ManagedPolicy::shared();
        std::atexit(flushSharedLogAtExit);
        return log;
    }();
    return *instance;
}

OperationLog::OperationLog(std::optional<std::string> logURL, bool enabled)
    : OperationLog(std::move(logURL), enabled, false, defaultMaxFileBytes) {}

OperationLog::OperationLog(std::optional<std::string> logURL, bool enabled, bool persistsEnabled, int64_t maxFileBytes)
    : logURL_(logURL ? std::move(*logURL) : defaultLogURL()),
      totalsURL_(replacingExtension(logURL_, "totals.json")),
      persistsEnabled_(persistsEnabled),
      maxFileBytes_(maxFileBytes),
      storedEnabled_(enabled) {}

OperationLog::~OperationLog() {
    {
        std::lock_guard guard(queueLock_);
        stopping_ = true;
    }
    queueSignal_.notify_all();
    // The worker finishes everything queued before it stops, so no appended entry is dropped.
    if (worker_.joinable()) worker_.join();
}

std::string OperationLog::rotatedURL(int n) const { return replacingExtension(logURL_, std::to_string(n) + ".log"); }

// ------------------------------------------------------------------------------------------------
// The serial queue: one worker thread per instance.

namespace {
// The instance whose queue the current thread is serving, if any.
thread_local const OperationLog* servedQueue = nullptr;
}  // namespace

void OperationLog::workerLoop() {
    servedQueue = this;
    while (true) {
        std::vector<Entry> batch;
        std::function<void()> work;
        {
            std::unique_lock lock(queueLock_);
            queueSignal_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to do
            // Entries queued one after the other are written together: their lines in as few
            // appends as possible and the totals once. Other work keeps its place in the order.
            while (!queue_.empty() && queue_.front().entry) {
                batch.push_back(std::move(*queue_.front().entry));
                queue_.pop_front();
            }
            if (batch.empty()) {
                work = std::move(queue_.front().work);
                queue_.pop_front();
            }
        }
        if (!batch.empty()) writeBatch(batch);
        else work();
    }
}

void OperationLog::enqueue(Job job) {
    {
        std::lock_guard guard(queueLock_);
        queue_.push_back(std::move(job));
        if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
    }
    queueSignal_.notify_one();
}

void OperationLog::runSync(const std::function<void()>& work) {
    // Waiting for the queue from the queue itself would never end; run in place instead.
    if (servedQueue == this) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    enqueue(Job{std::nullopt, [&] {
                    work();
                    done.set_value();
                }});
    finished.wait();
}

// ------------------------------------------------------------------------------------------------
// Switch

bool OperationLog::forcedOn() const { return persistsEnabled_ && ManagedPolicy::shared().forceOperationLog(); }

bool OperationLog::enabled() const {
    if (forcedOn()) return true;
    std::lock_guard guard(stateLock_);
    return storedEnabled_;
}

void OperationLog::setEnabled(bool value) {
    {
        std::lock_guard guard(stateLock_);
        storedEnabled_ = value;
    }
    if (persistsEnabled_) AppDefaults::store()->set(AppStorageKey::operationLogEnabled, plist::Value(value));
}

// ------------------------------------------------------------------------------------------------
// Writing

void OperationLog::append(Entry entry) {
    if (!enabled()) return;
    Log::audit.notice({Log::pub(entry.action + " " + outcomeText(entry.outcome) + " " + modeText(entry.mode) + " " +
                                std::to_string(entry.sizeBytes) + "B dryRun=" + (entry.dryRun ? "true" : "false") +
                                " path="),
                       Log::priv(entry.path), Log::pub(" "), Log::priv(entry.detail.value_or(""))});
    enqueue(Job{std::move(entry), {}});
}

void OperationLog::flush() {
    {
        // Nothing was ever queued: there is nothing to wait for (and no reason to start the worker).
        std::lock_guard guard(queueLock_);
        if (!worker_.joinable()) return;
    }
    runSync([] {});
}

void OperationLog::writeBatch(std::vector<Entry>& entries) {
    std::error_code ignored;
    fs::create_directories(fs::path(logURL_).parent_path(), ignored);
    rotateIfNeeded();
    const auto currentFileBytes = [this] {
        std::error_code error;
        const auto size = fs::file_size(logURL_, error);
        return error ? int64_t{0} : static_cast<int64_t>(std::min<uintmax_t>(size, INT64_MAX));
    };
    int64_t fileBytes = currentFileBytes();

    // What is on disk (committed) and what the lines gathered in `buffer` would make it.
    Totals committedTotals = loadTotals();
    Totals pendingTotals = committedTotals;
    std::optional<std::string> pendingHash = currentLastLineHash();
    std::string buffer;
    size_t linesInBuffer = 0;
    bool anyWritten = false;

    const auto writeBuffer = [&] {
        if (buffer.empty()) return;
        // One O_APPEND write for the whole run of lines: another writer's record can come before or
        // after it, never inside it.
        if (auto written = OperationLogFiles::appendRecord(logURL_, buffer); !written) {
            // These entries are lost, each reported as if written alone; the cached hash and the
            // totals stay as they were, and the following entries chain to the last line that did
            // reach the file.
            for (size_t k = 0; k < linesInBuffer; ++k)
                Log::app.error({Log::pub("operation log write failed: " + written.error().description)});
            pendingHash = lastLineHash_;
            pendingTotals = committedTotals;
        } else {
            fileBytes += static_cast<int64_t>(buffer.size());
            lastLineHash_ = pendingHash;
            lastLineHashLoaded_ = true;
            committedTotals = pendingTotals;
            anyWritten = true;
        }
        buffer.clear();
        linesInBuffer = 0;
    };

    for (auto& entry : entries) {
        // Rotation is decided before every line, as if each were written on its own, so the file
        // exceeds the threshold by one line at most.
        if (fileBytes + static_cast<int64_t>(buffer.size()) >= maxFileBytes_) {
            writeBuffer();
            rotateIfNeeded();
            fileBytes = currentFileBytes();
        }
        entry.prevHash = pendingHash;
        const auto line = encodeLine(entry);
        if (!line) {
            Log::app.error({Log::pub("operation log write failed: the entry's timestamp cannot be written")});
            continue;
        }
        buffer += *line;
        buffer += '\n';
        ++linesInBuffer;
        pendingHash = hash(*line);
        pendingTotals.record(entry);
        pendingTotals.lastHash = pendingHash;
        if (buffer.size() >= maxAppendBytes) writeBuffer();
    }
    writeBuffer();
    // The totals once per batch. A crash before this point leaves totals whose lastHash is an
    // earlier line; loadTotals then counts the lines after it.
    if (anyWritten) (void)OperationLogFiles::replaceRebuildableFile(totalsURL_, encodeTotals(committedTotals));
}

std::optional<std::string> OperationLog::currentLastLineHash() {
    if (lastLineHashLoaded_) return lastLineHash_;
    lastLineHashLoaded_ = true;
    // Another process may be appending right now; its record is read whole or not at all.
    const OperationLogFiles::ReadLock lock(logURL_);
    const Lines last = readTail(logURL_, 1);
    lastLineHash_ = last.empty() ? std::nullopt : std::optional<std::string>(hash(last[0]));
    return lastLineHash_;
}

void OperationLog::rotateIfNeeded() {
    std::error_code error;
    const auto size = fs::file_size(logURL_, error);
    if (error || static_cast<int64_t>(std::min<uintmax_t>(size, INT64_MAX)) < maxFileBytes_) return;
    // The hash of the last line must survive the move: the new file's first line chains to it.
    (void)currentLastLineHash();
    fs::remove(rotatedURL(rotatedFilesKept), error);
    for (int n = rotatedFilesKept - 1; n >= 1; --n) {
        if (fs::exists(rotatedURL(n), error)) fs::rename(rotatedURL(n), rotatedURL(n + 1), error);
    }
    fs::rename(logURL_, rotatedURL(1), error);
}

std::optional<std::string> OperationLog::lastLineOnDiskHash() {
    if (auto current = currentLastLineHash()) return current;
    // Just after a rotation the current file is empty and the last line is the rotated file's.
    const Lines last = readTail(rotatedURL(1), 1);
    return last.empty() ? std::nullopt : std::optional<std::string>(hash(last[0]));
}

OperationLog::Totals OperationLog::loadTotals() {
    std::optional<Totals> stored;
    if (const auto text = readSmallFile(totalsURL_)) stored = decodeTotals(*text);
    // The totals are written after the lines they count; their lastHash names the last line they
    // include. When it is not the last line on disk, the process stopped in between: the lines
    // after the named one are counted now. Totals without a lastHash (an older file) are taken as
    // they are.
    if (stored && (!stored->lastHash || stored->lastHash == lastLineOnDiskHash())) return *stored;

    // Every line still on disk, oldest first. `sinceStored` restarts at each line whose hash is the
    // stored lastHash, so at the end it holds what came after the last such line.
    Totals all, sinceStored;
    bool foundStored = false;
    std::optional<std::string> lastHash;
    for (const auto& file : allLogFilesOldestFirst()) {
        forEachLine(file, [&](std::string_view line) {
            const auto entry = decodeLine(line);
            if (entry) all.record(*entry);
            if (!stored) return true;  // a plain rebuild needs no hashes
            const std::string lineHash = hash(line);
            if (lineHash == stored->lastHash) {
                foundStored = true;
                sinceStored = Totals{};
            } else if (entry) {
                sinceStored.record(*entry);
            }
            lastHash = lineHash;
            return true;
        });
    }
    if (stored && foundStored) {
        Totals caughtUp = *stored;
        caughtUp.operations = saturatingAdd(caughtUp.operations, sinceStored.operations);
        caughtUp.freedBytes = saturatingAdd(caughtUp.freedBytes, sinceStored.freedBytes);
        caughtUp.trashedBytes = saturatingAdd(caughtUp.trashedBytes, sinceStored.trashedBytes);
        caughtUp.lastHash = lastHash;
        return caughtUp;
    }
    if (stored) {
        // The line the totals name is gone (the log was cut or edited): the sums are rebuilt from
        // what is on disk, and the figure carried over from the older accounting, which no line
        // holds, is kept.
        Totals rebuilt;
        rebuilt.operations = all.operations;
        rebuilt.freedBytes = all.freedBytes;
        rebuilt.trashedBytes = all.trashedBytes;
        rebuilt.legacyProcessedBytes = stored->legacyProcessedBytes;
        return rebuilt;
    }
    // No usable totals file: rebuilt from the lines, without a lastHash.
    all.lastHash.reset();
    return all;
}

// ------------------------------------------------------------------------------------------------
// Reading

OperationLog::Lines OperationLog::readTail(const std::string& path, int64_t limit) {
    Lines result;
    if (limit < 1) return result;
    std::ifstream file(path, std::ios::binary);
    if (!file) return result;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end <= 0) return result;
    const uint64_t size = static_cast<uint64_t>(end);
    const bool unlimited = limit == std::numeric_limits<int64_t>::max();

    // Backwards in chunks: the newest lines are at the end, and most readers want only a few.
    std::vector<std::string> chunks;
    uint64_t offset = size;
    uint64_t lineFeeds = 0;
    while (offset > 0) {
        const uint64_t length = std::min<uint64_t>(offset, tailChunkBytes);
        offset -= length;
        std::string chunk(length, '\0');
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(chunk.data(), static_cast<std::streamsize>(length));
        if (static_cast<uint64_t>(file.gcount()) != length) {
            // The file shrank under us; what was read so far is all there is.
            chunk.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
            file.clear();
        }
        lineFeeds += static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
        chunks.push_back(std::move(chunk));
        if (!unlimited && lineFeeds > static_cast<uint64_t>(limit) + 1) break;
    }
    size_t total = 0;
    for (const auto& chunk : chunks) total += chunk.size();
    result.buffer.reserve(total);
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) result.buffer += *it;
    chunks.clear();

    const std::string_view all(result.buffer);
    size_t start = 0;
    while (start < all.size()) {
        size_t feed = all.find('\n', start);
        if (feed == std::string_view::npos) feed = all.size();
        if (feed > start) result.spans.emplace_back(start, feed - start);
        start = feed + 1;
    }
    // Reading stopped inside the file: unless it stopped right after a line feed, the first piece is
    // the end of a longer line.
    if (offset > 0 && !all.empty() && all.front() != '\n' && !result.spans.empty())
        result.spans.erase(result.spans.begin());
    if (!unlimited && result.spans.size() > static_cast<size_t>(limit))
        result.spans.erase(result.spans.begin(), result.spans.end() - limit);
    return result;
}

std::vector<std::string> OperationLog::tailLines(const std::string& path, int64_t limit) {
    const Lines lines = readTail(path, limit);
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) out.emplace_back(lines[i]);
    return out;
}

std::vector<std::string> OperationLog::allLogFilesOldestFirst() const {
    std::vector<std::string> files;
    for (int n = rotatedFilesKept; n >= 1; --n) files.push_back(rotatedURL(n));
    files.push_back(logURL_);
    return files;
}

std::vector<OperationLog::Entry> OperationLog::decodeAllEntries() const {
    std::vector<Entry> entries;
    for (const auto& file : allLogFilesOldestFirst()) {
        forEachLine(file, [&](std::string_view line) {
            if (auto entry = decodeLine(line)) entries.push_back(std::move(*entry));
            return true;
        });
    }
    return entries;
}

void OperationLog::forEachLine(const std::string& path, const std::function<bool(std::string_view)>& visit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end <= 0) return;
    file.seekg(0);
    // Forward in blocks through one buffer that the reading thread keeps: a full 5 MB log is read
    // without holding it in memory, and without touching fresh memory on every verification.
    constexpr size_t blockBytes = 1 << 20;
    thread_local std::vector<char> block;
    block.resize(static_cast<size_t>(std::min<std::streamoff>(end, static_cast<std::streamoff>(blockBytes))));
    std::string pending;  // the start of a line that continues in the next block
    uint64_t remaining = static_cast<uint64_t>(end);
    while (remaining > 0) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(remaining, block.size()));
        file.read(block.data(), static_cast<std::streamsize>(wanted));
        const auto got = static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0));
        if (got == 0) break;  // the file shrank while it was read
        remaining -= got;
        const std::string_view data(block.data(), got);
        size_t start = 0;
        while (true) {
            const size_t feed = data.find('\n', start);
            if (feed == std::string_view::npos) break;
            std::string_view line = data.substr(start, feed - start);
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
            }
            // Empty lines do not exist for any reader of the log.
            if (!line.empty() && !visit(line)) return;
            pending.clear();
            start = feed + 1;
        }
        pending.append(data.substr(start));
    }
    if (!pending.empty()) visit(pending);
}

std::vector<OperationLog::Entry> OperationLog::recent(int64_t limit) {
    std::vector<Entry> entries;
    runSync([&] {
        const Lines lines = readTail(logURL_, limit);
        for (size_t i = lines.size(); i-- > 0;) {
            if (auto entry = decodeLine(lines[i])) entries.push_back(std::move(*entry));
        }
    });
    return entries;
}

std::vector<CleanupSession> OperationLog::cleanupSessions(int64_t limit) {
    std::vector<CleanupSession> sessions;
    runSync([&] {
        std::map<Uuid, size_t> indexByID;
        for (auto& entry : decodeAllEntries()) {
            if (!entry.sessionID || entry.dryRun || entry.action == "putBack" || entry.path.empty()) continue;
            const auto [it, added] = indexByID.try_emplace(*entry.sessionID, sessions.size());
            if (added) sessions.push_back(CleanupSession{*entry.sessionID, {}});
            sessions[it->second].entries.push_back(std::move(entry));
        }
    });
    std::vector<std::pair<Timestamp, size_t>> order;
    order.reserve(sessions.size());
    for (size_t i = 0; i < sessions.size(); ++i) order.emplace_back(sessions[i].date(), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<CleanupSession> sorted;
    const size_t keep = static_cast<size_t>(std::clamp<int64_t>(limit, 0, static_cast<int64_t>(sessions.size())));
    sorted.reserve(keep);
    for (size_t i = 0; i < keep; ++i) sorted.push_back(std::move(sessions[order[i].second]));
    return sorted;
}

OperationLog::Totals OperationLog::totals() {
    Totals result;
    runSync([&] { result = loadTotals(); });
    return result;
}

int64_t OperationLog::totalFreed() { return totals().freedBytes; }

OperationLog::ChainStatus OperationLog::verifyChain() {
    ChainStatus status;
    runSync([&] {
        int64_t lineNumber = 0;
        std::string previousHash;  // hash of the line before this one
        std::string claimedHash;   // the prevHash this line names (the buffer is reused line after line)
        forEachLine(logURL_, [&](std::string_view line) {
            ++lineNumber;
            bool hasPrevHash = false;
            if (!checkLine(line, claimedHash, hasPrevHash)) {
                status.firstBrokenLine = lineNumber;
                return false;
            }
            if (!hasPrevHash) {
                ++status.unchained;
            } else if (lineNumber > 1) {
                if (claimedHash != previousHash) {
                    status.firstBrokenLine = lineNumber;
                    return false;
                }
                ++status.verified;
            } else {
                // The first line chains into the newest older file, when that file is still there.
                const Lines before = readTail(rotatedURL(1), 1);
                if (before.empty()) {
                    ++status.unchained;
                    status.truncated = true;
                } else if (hash(before[0]) == claimedHash) {
                    ++status.verified;
                } else {
                    status.firstBrokenLine = 1;
                    return false;
                }
            }
            previousHash = hash(line);
            return true;
        });
        if (status.firstBrokenLine) return;
        // The totals remember the hash of the last line written: a missing end shows there.
        const auto text = readSmallFile(totalsURL_);
        const auto totals = text ? decodeTotals(*text) : std::nullopt;
        if (totals && totals->lastHash) {
            if (lineNumber == 0 || previousHash != *totals->lastHash) status.truncated = true;
        }
    });
    return status;
}

Expected<void> OperationLog::exportLog(const std::string& destination, ExportFormat format) {
    std::vector<Entry> entries;
    runSync([&] { entries = decodeAllEntries(); });

    std::string out;
    if (format == ExportFormat::csv) {
        out = "timestamp,action,outcome,mode,dryRun,sizeBytes,path,trashedPath,detail,sessionID\n";
        for (const auto& entry : entries) {
            const std::string fields[] = {
                formatTimestamp(entry.timestamp).value_or(""),
                entry.action,
                outcomeText(entry.outcome),
                modeText(entry.mode),
                entry.dryRun ? "true" : "false",
                std::to_string(entry.sizeBytes),
                // A spreadsheet reads text: a path that is not UTF-8 shows as the line shows it.
                readableText(entry.path),
                readableText(entry.trashedPath.value_or("")),
                readableText(entry.detail.value_or("")),
                entry.sessionID ? entry.sessionID->string() : std::string(),
            };
            for (size_t i = 0; i < std::size(fields); ++i) {
                if (i > 0) out += ',';
                out += csvEscape(fields[i]);
            }
            out += '\n';
        }
    } else {
        for (const auto& entry : entries) {
            const auto line = encodeLine(entry);
            if (!line) return Error::message("An entry of the operation log could not be encoded.");
            out += *line;
            out += '\n';
        }
    }
    return writeFileAtomically(destination, out);
}

void OperationLog::clear() {
    if (forcedOn()) return;
    runSync([this] {
        std::error_code ignored;
        fs::remove(logURL_, ignored);
        fs::remove(totalsURL_, ignored);
        for (int n = 1; n <= rotatedFilesKept; ++n) fs::remove(rotatedURL(n), ignored);
        lastLineHash_.reset();
        lastLineHashLoaded_ = true;
    });
}

}  // namespace vantrel
