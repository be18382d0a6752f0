#include "core/OperationLog.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>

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
// Ending the process between records

namespace {

// Every live log, so that an exit on a second interrupt can write out what each still has queued.
// Made once and never destroyed: a log may be registered or removed until the very end.
struct LiveLogs {
    std::mutex lock;
    std::set<OperationLog*> logs;
};
LiveLogs& liveLogs() {
    static auto* const logs = new LiveLogs;
    return *logs;
}
void registerLog(OperationLog* log) {
    std::lock_guard guard(liveLogs().lock);
    liveLogs().logs.insert(log);
}
void unregisterLog(OperationLog* log) {
    std::lock_guard guard(liveLogs().lock);
    liveLogs().logs.erase(log);
}

// Moves between their start and their record, and whether the process is on its way out.
struct Commitments {
    std::mutex lock;
    std::condition_variable changed;
    int open = 0;
    bool exiting = false;
};
Commitments& commitments() {
    static auto* const state = new Commitments;
    return *state;
}

}  // namespace

OperationLog::Commitment::Commitment() {
    auto& state = commitments();
    std::unique_lock guard(state.lock);
    // Once the process is ending no new move starts; this thread waits for the end instead.
    state.changed.wait(guard, [&] { return !state.exiting; });
    ++state.open;
}

OperationLog::Commitment::~Commitment() {
    auto& state = commitments();
    {
        std::lock_guard guard(state.lock);
        --state.open;
    }
    state.changed.notify_all();
}

void OperationLog::exitAfterRecording(int status) {
    auto& state = commitments();
    {
        std::unique_lock guard(state.lock);
        state.exiting = true;
        state.changed.wait(guard, [&] { return state.open == 0; });
    }
    {
        // Every record appended so far reaches its file; a log being destroyed meanwhile waits.
        std::lock_guard guard(liveLogs().lock);
        for (auto* log : liveLogs().logs) log->flush();
    }
    std::_Exit(status);
}

// ------------------------------------------------------------------------------------------------
// Location and construction

std::string OperationLog::defaultLogURL() { return PathText::join(Paths::ownStateFolder(), "operations.log"); }

std::string OperationLog::legacyLogURL() { return PathText::join(Paths::legacyOwnLogFolder(), "operations.log"); }

OperationLog::Files::Files(std::string logURL)
    : log(std::move(logURL)), totals(replacingExtension(log, "totals.json")), lock(replacingExtension(log, "lock")) {}

std::string OperationLog::Files::rotated(int n) const { return replacingExtension(log, std::to_string(n) + ".log"); }

std::vector<int> OperationLog::Files::rotatedNumbers() const {
    // operations.log → "operations." + N + ".log"
    const std::string name = PathText::lastComponent(rotated(1));
    const std::string prefix = name.substr(0, name.size() - std::string_view("1.log").size());
    std::vector<int> numbers;
    std::error_code error;
    for (fs::directory_iterator it(fs::path(log).parent_path(), error), end; !error && it != end; it.increment(error)) {
        const std::string candidate = it->path().filename().string();
        if (candidate.size() <= prefix.size() + 4 || !candidate.starts_with(prefix) || !candidate.ends_with(".log"))
            continue;
        const std::string_view digits =
            std::string_view(candidate).substr(prefix.size(), candidate.size() - prefix.size() - 4);
        if (digits.size() > 6 || digits.front() == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        numbers.push_back(std::stoi(std::string(digits)));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<std::string> OperationLog::Files::allOldestFirst() const {
    std::vector<std::string> files;
    const auto numbers = rotatedNumbers();
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) files.push_back(rotated(*it));
    files.push_back(log);
    return files;
}

bool OperationLog::Files::anyExists() const {
    std::error_code error;
    return fs::exists(fs::symlink_status(log, error)) || fs::exists(fs::symlink_status(totals, error)) ||
           !rotatedNumbers().empty();
}

namespace {
void flushSharedLogAtExit() { OperationLog::shared().flush(); }
}  // namespace

OperationLog& OperationLog::shared() {
    static OperationLog* const instance = [] {
        const auto stored = AppDefaults::store()->boolean(AppStorageKey::operationLogEnabled);
        // The program's name plays no part: run under any name (a link, a copy), it writes where the
        // sessions it prints can be found again. Test programs are kept out of the user's log by
        // the private home they run in.
        auto* log = new OperationLog(std::nullopt, stored.value_or(true), true, defaultMaxFileBytes);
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
    : OperationLog(logURL ? std::move(*logURL) : defaultLogURL(),
                   logURL ? std::nullopt : std::optional<std::string>(legacyLogURL()), enabled, persistsEnabled,
                   maxFileBytes) {}

OperationLog::OperationLog(std::string logURL, std::optional<std::string> legacyLogURL, bool enabled,
                           bool persistsEnabled, int64_t maxFileBytes)
    : files_(std::move(logURL)),
      persistsEnabled_(persistsEnabled),
      maxFileBytes_(maxFileBytes),
      storedEnabled_(enabled) {
    if (legacyLogURL && *legacyLogURL != files_.log) legacy_.emplace(std::move(*legacyLogURL));
    registerLog(this);
}

OperationLog::~OperationLog() {
    unregisterLog(this);
    {
        std::lock_guard guard(queueLock_);
        stopping_ = true;
    }
    queueSignal_.notify_all();
    // The worker finishes everything queued before it stops, so no appended entry is dropped.
    if (worker_.joinable()) worker_.join();
}

std::string OperationLog::rotatedURL(int n) const { return files_.rotated(n); }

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

const OperationLog::Files& OperationLog::readFiles() {
    if (!legacy_) return files_;
    if (files_.anyExists()) {
        // The default place holds the log now: the older one is not looked at again.
        legacy_.reset();
        return files_;
    }
    // Reading never moves anything: until a write takes them over, the older files are read where
    // they are.
    if (legacy_->anyExists()) return *legacy_;
    return files_;
}

void OperationLog::takeOverLegacyFiles() {
    if (!legacy_) return;
    const Files legacy = *legacy_;
    legacy_.reset();
    // Oldest first, the current file and the totals last: a move cut short leaves the newest
    // records at the older place, where the next write takes them over.
    std::vector<std::pair<std::string, std::string>> moves;
    const auto numbers = legacy.rotatedNumbers();
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) moves.emplace_back(legacy.rotated(*it), files_.rotated(*it));
    moves.emplace_back(legacy.log, files_.log);
    moves.emplace_back(legacy.totals, files_.totals);
    for (const auto& [from, to] : moves) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(from, error))) continue;
        // A file of the same name here wins (another process took over first, or the older
        // version kept writing after): the older one is left as it is, never merged or replaced.
        if (auto moved = OperationLogFiles::moveFile(from, to); !moved)
            Log::app.error({Log::pub("could not move the operation log from its older place: " +
                                     moved.error().description)});
    }
    // Our own folder at the older place goes when nothing is left in it; its parents are not ours.
    std::error_code ignored;
    fs::remove(legacy.lock, ignored);
    fs::remove(fs::path(legacy.log).parent_path(), ignored);
}

void OperationLog::syncLastLineHash() {
    const auto now = OperationLogFiles::fileState(files_.log);
    if (lastLineHashLoaded_ && now == fileState_) return;
    // First use, or another process appended or rotated since this one last wrote: the last line
    // on disk decides. Just after a rotation the current file is missing or empty and the last
    // line is the newest rotated file's.
    lastLineHashLoaded_ = true;
    fileState_ = now;
    Lines last = readTail(files_.log, 1);
    if (last.empty()) last = readTail(files_.rotated(1), 1);
    lastLineHash_ = last.empty() ? std::nullopt : std::optional<std::string>(hash(last[0]));
}

void OperationLog::writeBatch(std::vector<Entry>& entries) {
    (void)OperationLogFiles::makePrivateFolders(fs::path(files_.log).parent_path().string());
    // One critical section for every process that writes this log: reading the hash of the last
    // line, rotating, appending and the totals. Without it two writers chain to the same line.
    const OperationLogFiles::WriteLock lock(files_.lock);
    takeOverLegacyFiles();
    syncLastLineHash();
    for (const auto& entry : entries) {
        if (!entry.sessionID) continue;
        if (std::find(recentSessions_.begin(), recentSessions_.end(), *entry.sessionID) != recentSessions_.end())
            continue;
        recentSessions_.push_back(*entry.sessionID);
        if (recentSessions_.size() > 64) recentSessions_.pop_front();
    }
    rotateIfNeeded();
    const auto currentFileBytes = [this] {
        std::error_code error;
        const auto size = fs::file_size(files_.log, error);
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
        // One O_APPEND write for the whole run of lines, so a reader never sees a line half-way.
        if (auto written = OperationLogFiles::appendRecord(files_.log, buffer); !written) {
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
        fileState_ = OperationLogFiles::fileState(files_.log);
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
    if (anyWritten) (void)OperationLogFiles::replaceRebuildableFile(files_.totals, encodeTotals(committedTotals));
}

std::optional<std::string> OperationLog::currentLastLineHash() {
    if (lastLineHashLoaded_) return lastLineHash_;
    lastLineHashLoaded_ = true;
    const Files& files = readFiles();
    // Another process may be appending right now; under the lock its record is read whole or not at all.
    const OperationLogFiles::ReadLock lock(files.lock);
    const Lines last = readTail(files.log, 1);
    lastLineHash_ = last.empty() ? std::nullopt : std::optional<std::string>(hash(last[0]));
    return lastLineHash_;
}

namespace {

bool isSessionRecord(const OperationLog::Entry& entry) {
    return entry.sessionID && !entry.dryRun && entry.action != "putBack" && !entry.path.empty();
}

// A record of an item that went to the Trash and, as far as a look at the Trash tells, still lies there.
bool stillInTrash(const OperationLog::Entry& entry) {
    if (entry.outcome != OperationLog::Outcome::success || entry.dryRun || entry.mode != OperationLog::Mode::trash ||
        !entry.trashedPath || entry.action == "putBack")
        return false;
    std::error_code error;
    return fs::exists(fs::symlink_status(*entry.trashedPath, error));
}

}  // namespace

bool OperationLog::holdsRecordsStillNeeded(const std::string& file, const std::vector<std::string>& newerFiles) const {
    bool needed = false;
    std::set<Uuid> sessions;
    forEachLine(file, [&](std::string_view line) {
        const auto entry = decodeLine(line);
        if (!entry || !isSessionRecord(*entry)) return true;
        if (stillInTrash(*entry) ||
            std::find(recentSessions_.begin(), recentSessions_.end(), *entry->sessionID) != recentSessions_.end()) {
            needed = true;
            return false;
        }
        sessions.insert(*entry->sessionID);
        return true;
    });
    if (needed || sessions.empty()) return needed;
    // A session that began in this file may have its items in the Trash recorded in newer files; its
    // records here (the items it skipped or could not move) stay with it.
    std::vector<std::string> texts;
    for (const auto& id : sessions) texts.push_back(id.string());
    for (const auto& newer : newerFiles) {
        forEachLine(newer, [&](std::string_view line) {
            if (std::none_of(texts.begin(), texts.end(), [&](const std::string& t) { return line.find(t) != line.npos; }))
                return true;
            const auto entry = decodeLine(line);
            if (entry && entry->sessionID && sessions.count(*entry->sessionID) && stillInTrash(*entry)) {
                needed = true;
                return false;
            }
            return true;
        });
        if (needed) break;
    }
    return needed;
}

void OperationLog::rotateIfNeeded() {
    std::error_code error;
    const auto size = fs::file_size(files_.log, error);
    if (error || static_cast<int64_t>(std::min<uintmax_t>(size, INT64_MAX)) < maxFileBytes_) return;
    // The hash of the last line must survive the move: the new file's first line chains to it.
    (void)currentLastLineHash();

    // Five older files are kept. Beyond them the oldest goes only when nothing in it is still
    // needed: a session that still has items in the Trash, or one still being written, keeps every
    // file that holds its records, however large it grew, so put-back always finds them. Files are
    // dropped from the old end only, so the numbers stay without gaps and a kept file keeps the
    // newer ones (and the chain between them) with it. Once its items are put back or the Trash is
    // emptied, the next rotation lets them go.
    std::vector<int> numbers = files_.rotatedNumbers();
    while (static_cast<int>(numbers.size()) >= rotatedFilesKept) {
        std::vector<std::string> newer;
        for (size_t i = numbers.size() - 1; i-- > 0;) newer.push_back(files_.rotated(numbers[i]));
        newer.push_back(files_.log);
        if (holdsRecordsStillNeeded(files_.rotated(numbers.back()), newer)) break;
        fs::remove(files_.rotated(numbers.back()), error);
        numbers.pop_back();
    }
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) fs::rename(files_.rotated(*it), files_.rotated(*it + 1), error);
    fs::rename(files_.log, files_.rotated(1), error);
    fileState_ = OperationLogFiles::fileState(files_.log);
}

std::optional<std::string> OperationLog::lastLineOnDiskHash() {
    if (auto current = currentLastLineHash()) return current;
    // Just after a rotation the current file is empty and the last line is the rotated file's.
    const Lines last = readTail(readFiles().rotated(1), 1);
    return last.empty() ? std::nullopt : std::optional<std::string>(hash(last[0]));
}

OperationLog::Totals OperationLog::loadTotals() {
    std::optional<Totals> stored;
    const Files& files = readFiles();
    if (const auto text = readSmallFile(files.totals)) stored = decodeTotals(*text);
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
    for (const auto& file : files.allOldestFirst()) {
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

std::vector<OperationLog::Entry> OperationLog::decodeAllEntries() {
    std::vector<Entry> entries;
    const Files& files = readFiles();
    const OperationLogFiles::ReadLock lock(files.lock);
    for (const auto& file : files.allOldestFirst()) {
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
        const Files& files = readFiles();
        const OperationLogFiles::ReadLock lock(files.lock);
        const Lines lines = readTail(files.log, limit);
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

bool OperationLog::mayHaveLostRecordsOf(const Uuid& sessionID) {
    bool lost = false;
    runSync([&] {
        const Files& files = readFiles();
        const OperationLogFiles::ReadLock lock(files.lock);
        for (const auto& file : files.allOldestFirst()) {
            bool seen = false;
            forEachLine(file, [&](std::string_view line) {
                seen = true;
                const auto entry = decodeLine(line);
                // The first line of a log that starts from the beginning has nothing to chain to.
                lost = entry && entry->prevHash && entry->sessionID == sessionID;
                return false;
            });
            if (seen) return;
        }
    });
    return lost;
}

OperationLog::Totals OperationLog::totals() {
    Totals result;
    runSync([&] {
        const OperationLogFiles::ReadLock lock(readFiles().lock);
        result = loadTotals();
    });
    return result;
}

int64_t OperationLog::totalFreed() { return totals().freedBytes; }

OperationLog::ChainStatus OperationLog::verifyChain() {
    ChainStatus status;
    runSync([&] {
        int64_t lineNumber = 0;
        std::string previousHash;  // hash of the line before this one
        std::string claimedHash;   // the prevHash this line names (the buffer is reused line after line)
        const Files& files = readFiles();
        // A writer of another process rotates and appends under the write lock; verifying under the
        // read lock sees its work whole or not at all.
        const OperationLogFiles::ReadLock lock(files.lock);
        forEachLine(files.log, [&](std::string_view line) {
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
                const Lines before = readTail(files.rotated(1), 1);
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
        const auto text = readSmallFile(files.totals);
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
        // Clearing is a user's decision about the whole log: the older place goes too, and rotated
        // files kept beyond the usual five.
        const OperationLogFiles::WriteLock lock(files_.lock);
        for (const Files* files : {&files_, legacy_ ? &*legacy_ : nullptr}) {
            if (files == nullptr) continue;
            for (const auto& file : files->allOldestFirst()) fs::remove(file, ignored);
            fs::remove(files->totals, ignored);
        }
        legacy_.reset();
        fileState_ = OperationLogFiles::fileState(files_.log);
        lastLineHash_.reset();
        lastLineHashLoaded_ = true;
    });
}

}  // namespace vantrel
