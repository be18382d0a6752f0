#pragma once
// The append-only audit trail of everything the engine does to the user's files. Each entry is one
// line of compact JSON; each line carries the SHA-256 of the line before it, so anyone can check
// afterwards, with standard tools, that no line was edited, removed or cut off.
//
// Files (beside each other): operations.log (current), operations.1.log … operations.5.log (older,
// 1 newest) and operations.totals.json (running sums, so readers need not scan the log).
//
// All file work of an instance runs on its own worker thread, in the order `append` was called.
// `append` only queues; every other operation waits for the work queued before it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Uuid.hpp"
#include "platform/Expected.hpp"
#include "platform/OperationLogFiles.hpp"

namespace vantrel {

struct CleanupSession;

class OperationLog {
public:
    using Timestamp = std::chrono::system_clock::time_point;

    static constexpr int64_t defaultMaxFileBytes = 5'000'000;  // decimal, not 5 MiB
    static constexpr int rotatedFilesKept = 5;
    static constexpr size_t tailChunkBytes = 65'536;
    // A batch of lines goes to the file in appends of about this size at most.
    static constexpr size_t maxAppendBytes = 1 << 20;
    static constexpr const char* queueLabel = "Vantrel.oplog";

    enum class Mode { trash, permanent };
    enum class Outcome { success, failed, skipped, dryRun };
    enum class ExportFormat { jsonl, csv };

    // One line of the log. Callers fill in everything but `prevHash`, which the log sets when writing.
    struct Entry {
        std::optional<Uuid> sessionID;
        Timestamp timestamp{};
        std::string action;
        std::string path;  // may be empty for records that are not about a file
        int64_t sizeBytes = 0;
        Mode mode = Mode::trash;
        Outcome outcome = Outcome::success;
        bool dryRun = false;
        std::optional<std::string> detail;
        std::optional<std::string> trashedPath;
        std::optional<uint64_t> trashedFileNumber;
        // What else identifies the trashed item (SafeFileDeleter::TrashedIdentity's text form), so a
        // file number reused after the Trash was emptied cannot pass for it.
        std::optional<std::string> trashedIdentity;
        std::optional<std::string> prevHash;

        // Seconds since 1970 as a decimal floating-point number, "-", action, "-", path.
        std::string id() const;
        bool operator==(const Entry&) const = default;
    };

    // Running sums; the totals file is this record as one compact JSON object.
    struct Totals {
        int64_t freedBytes = 0;            // removed for good
        int64_t trashedBytes = 0;          // moved to the Trash
        int64_t legacyProcessedBytes = 0;  // carried over from a totals file of the older accounting
        int64_t operations = 0;            // entries ever recorded, all outcomes
        std::optional<std::string> lastHash;
        int64_t accountingVersion = 2;

        // Counts the entry; only successful real removals of a file (not put-backs) add bytes, and a
        // negative size adds nothing. The sums stop at the largest 64-bit value instead of wrapping.
        void record(const Entry& entry);
        bool operator==(const Totals&) const = default;
    };

    struct ChainStatus {
        int64_t verified = 0;                    // lines whose prevHash matched the line before
        int64_t unchained = 0;                   // lines accepted without a check
        std::optional<int64_t> firstBrokenLine;  // 1-based
        bool truncated = false;                  // lines missing at the start or the end
        bool isIntact() const { return !firstBrokenLine && !truncated; }
        bool operator==(const ChainStatus&) const = default;
    };

    // The process-wide log, made on first use at the default location (whatever the program is
    // called), switch from the preferences, administrator policy honoured.
    static OperationLog& shared();
    // xdgStateHome()/vantrel/operations.log.
    static std::string defaultLogURL();
    // Where earlier versions kept the log: the user's Library + "Logs/Vantrel/operations.log". A log
    // made for the default location still reads what lies there until the first write moves it.
    static std::string legacyLogURL();

    // No location: the default one, with the files an earlier version left at legacyLogURL() read
    // until the first write moves them there. The switch is not persisted; rotation at 5,000,000 bytes.
    OperationLog(std::optional<std::string> logURL, bool enabled);
    OperationLog(std::optional<std::string> logURL, bool enabled, bool persistsEnabled, int64_t maxFileBytes);
    // Everything explicit, including the older place whose files this log takes over (none: no
    // older place).
    OperationLog(std::string logURL, std::optional<std::string> legacyLogURL, bool enabled, bool persistsEnabled,
                 int64_t maxFileBytes);
    ~OperationLog();
    OperationLog(const OperationLog&) = delete;
    OperationLog& operator=(const OperationLog&) = delete;

    const std::string& logURL() const { return files_.log; }
    const std::string& totalsURL() const { return files_.totals; }
    // operations.lock beside the log: writers of every process hold it while they chain and append.
    const std::string& lockURL() const { return files_.lock; }
    // operations.N.log, N from 1 (newest). Five older files are kept, and more while the oldest of
    // them still holds records of a session that can be put back or is still being written.
    std::string rotatedURL(int n) const;
    bool persistsEnabled() const { return persistsEnabled_; }
    int64_t maxFileBytes() const { return maxFileBytes_; }

    // True when this is the shared log and the administrator forces the log on; otherwise the switch.
    bool enabled() const;
    // Sets the switch (and, for the shared log, the preference). No visible effect while forced on.
    void setEnabled(bool value);

    // Returns at once. When enabled: one audit-channel record, and the entry is queued for writing.
    // Write failures never reach the caller; they go to the "app" channel and the entry is lost.
    void append(Entry entry);
    // Waits until everything appended before has been written.
    void flush();

    // Newest first: the decodable lines among the last `limit` lines of the current file.
    std::vector<Entry> recent(int64_t limit);
    // Sessions of real removals, newest first, at most max(limit, 0).
    std::vector<CleanupSession> cleanupSessions(int64_t limit);
    // Whether records of the session may be missing because the log no longer reaches back to its
    // start: the oldest line still kept continues a chain whose earlier files are gone, and that
    // line belongs to the session.
    bool mayHaveLostRecordsOf(const Uuid& sessionID);
    Totals totals();
    int64_t totalFreed();
    ChainStatus verifyChain();
    // Writes every decodable entry of all log files, oldest first, atomically to `destination`,
    // replacing what is there. The only operation that reports errors.
    Expected<void> exportLog(const std::string& destination, ExportFormat format);
    // Deletes all log files and the totals file, unless the log is forced on; the next entry starts
    // a new chain.
    void clear();

    // A move and its record as one step, as far as ending the process goes: while a Commitment is
    // alive, exitAfterRecording() waits. Whoever moves a user's item opens one before the move and
    // closes it after appending the move's record.
    class Commitment {
    public:
        Commitment();
        ~Commitment();
        Commitment(const Commitment&) = delete;
        Commitment& operator=(const Commitment&) = delete;
    };
    // Ends the process with `status` as soon as no move is between its start and its record: waits
    // for every open Commitment, lets no new one start (a thread that tries waits until the process
    // is gone), writes every queued entry of every log to its file, then exits at once without
    // running destructors or exit handlers. For a second interrupt that must not wait for the rest
    // of a long removal, yet must not leave an item in the Trash without its record.
    [[noreturn]] static void exitAfterRecording(int status);

    // Lower-case hexadecimal SHA-256 of the bytes, 64 characters.
    static std::string hash(std::string_view data);
    // Guards a CSV field: formula starters get an apostrophe, and fields with separators, quotes,
    // line breaks or apostrophes are quoted with inner quotes doubled.
    static std::string csvEscape(std::string_view text);
    // `text` with each ill-formed UTF-8 part replaced by U+FFFD, as a log line shows it.
    static std::string readableText(std::string_view text);
    // For text that is not UTF-8, the lossless form the log writes beside it under "pathBytes" ("%"
    // and each byte of an ill-formed part as "%XX"); absent for UTF-8 text.
    static std::optional<std::string> losslessText(std::string_view text);

    // The line format. encodeLine gives the JSON bytes without the line feed; absent optionals are
    // left out, keys ascend, "/" is not escaped, invalid UTF-8 is replaced by U+FFFD. A path or
    // trashed path that is not UTF-8 is also written losslessly under "pathBytes" /
    // "trashedPathBytes" ("%" and the bytes of each ill-formed part as "%XX"), from which
    // decodeLine restores the exact bytes. It fails only for a timestamp outside the years 0000
    // to 9999.
    static std::optional<std::string> encodeLine(const Entry& entry);
    // Strict: the required keys with their exact types, known mode and outcome values and the exact
    // timestamp form, or nothing. Keys this version does not know are ignored.
    static std::optional<Entry> decodeLine(std::string_view line);
    // "2025-03-14T09:26:53Z" (UTC, whole seconds); absent outside the years 0000 to 9999.
    static std::optional<std::string> formatTimestamp(Timestamp time);
    static std::optional<Timestamp> parseTimestamp(std::string_view text);
    static const char* modeText(Mode mode);
    static const char* outcomeText(Outcome outcome);
    static const char* formatText(ExportFormat format);

    // The totals file form, and its reading with the older-accounting rule (absent when unreadable).
    static std::string encodeTotals(const Totals& totals);
    static std::optional<Totals> decodeTotals(std::string_view text);

    // The last `limit` lines of a file (without line feeds, empty lines dropped), read backwards in
    // chunks of 64 KiB that stop once enough lines are seen. The largest limit reads the whole file.
    static std::vector<std::string> tailLines(const std::string& path,
                                              int64_t limit = std::numeric_limits<int64_t>::max());

private:
    // The files of one log, named after its current file.
    struct Files {
        explicit Files(std::string logURL);
        std::string log, totals, lock;
        std::string rotated(int n) const;
        // The numbers N of the operations.N.log files that exist, ascending.
        std::vector<int> rotatedNumbers() const;
        // operations.N.log that exist, oldest first, then the current file.
        std::vector<std::string> allOldestFirst() const;
        bool anyExists() const;
    };

    struct Lines;
    static Lines readTail(const std::string& path, int64_t limit);
    // Every non-empty line of the file in order, read forward; `visit` returns false to stop.
    static void forEachLine(const std::string& path, const std::function<bool(std::string_view)>& visit);
    // decodeLine without building the entry: whether the line decodes, and its prevHash.
    static bool checkLine(std::string_view line, std::string& prevHash, bool& hasPrevHash);

    // Runs `work` on the worker thread and waits for it; directly when already on the worker.
    void runSync(const std::function<void()>& work);
    // One piece of queued work: an entry to write, or anything else.
    struct Job {
        std::optional<Entry> entry;
        std::function<void()> work;
    };
    void enqueue(Job job);
    void workerLoop();

    // Everything below runs on the worker thread only.
    // The files to read: the older place's while it holds a log and the default place none.
    const Files& readFiles();
    // Moves the files an earlier version left at the older place to this log's place, where the
    // same name is still free; called under the write lock before the first write.
    void takeOverLegacyFiles();
    // Makes the cached last-line hash match the files on disk: kept when the current file is as this
    // instance left it, read again when another process appended or rotated since.
    void syncLastLineHash();
    // Whether a rotated file must outlive the rotation: it holds a record of a session that still
    // has an item in the Trash, or of a session this instance is still writing.
    bool holdsRecordsStillNeeded(const std::string& file, const std::vector<std::string>& newerFiles) const;
    // Writes a run of entries that were queued one after the other: their lines in order, chained,
    // in as few appends as possible, then the totals once.
    void writeBatch(std::vector<Entry>& entries);
    std::optional<std::string> currentLastLineHash();
    // The hash of the last line in the files: the current file's, or the newest rotated file's when
    // the current one has none.
    std::optional<std::string> lastLineOnDiskHash();
    void rotateIfNeeded();
    // The totals file when it matches the log; totals that miss the last lines (the process ended
    // between writing lines and totals) are caught up; none, or an unreadable one, is rebuilt.
    Totals loadTotals();
    std::vector<Entry> decodeAllEntries();
    bool forcedOn() const;

    Files files_;
    std::optional<Files> legacy_;  // dropped once the default place holds the log
    bool persistsEnabled_;
    int64_t maxFileBytes_;

    mutable std::mutex stateLock_;
    bool storedEnabled_;

    std::optional<std::string> lastLineHash_;
    bool lastLineHashLoaded_ = false;
    // The current file as this instance last wrote, rotated or read it.
    OperationLogFiles::FileState fileState_;
    // Sessions this instance wrote lately (newest last); rotation keeps the files that hold them.
    std::deque<Uuid> recentSessions_;

    std::mutex queueLock_;
    std::condition_variable queueSignal_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    // Started by the first piece of queued work, so an instance that is never used costs no thread.
    std::thread worker_;
};

}  // namespace vantrel

// Sessions are built from entries; every caller of cleanupSessions gets the complete record.
#include "core/CleanupSession.hpp"
