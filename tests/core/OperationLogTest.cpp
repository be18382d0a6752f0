// The operation log's behaviour on real files: the chain and its verification, rotation, totals,
// reading back, export, clearing, the on/off switch and where the shared log lives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include "core/AppDefaults.hpp"
#include "core/Log.hpp"
#include "core/OperationLog.hpp"
#include "platform/Paths.hpp"
#include "support/OperationLogFixture.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::sampleLogEntry;
using test::splitLines;
using test::writeFileBytes;
using Status = OperationLog::ChainStatus;

// Fixture giving each test a fresh temporary folder, with the log two folders deep, so the first
// write must create the log's parent folders itself.
class OperationLogTest : public ::testing::Test {
protected:
    test::TemporaryFolder folder{"oplog"};
    std::string logPath = folder / "Logs/Vantrel/operations.log";

    // Builds a log that is switched on and does not persist its switch in the preference store;
    // only the size threshold varies, so tests can force rotation with small values.
    std::unique_ptr<OperationLog> makeLog(int64_t maxFileBytes = OperationLog::defaultMaxFileBytes) {
        return std::make_unique<OperationLog>(logPath, true, false, maxFileBytes);
    }
    // Reads a whole file and splits it into lines; the overload without a path reads the current
    // log.
    std::vector<std::string> lines(const std::string& path) { return splitLines(readFileBytes(path)); }
    std::vector<std::string> lines() { return lines(logPath); }
    // Appends sample entries from and to inclusive, then flushes, because appends are queued and a
    // file read without the flush could miss them.
    void appendAll(OperationLog& log, int from, int to) {
        for (int n = from; n <= to; ++n) log.append(sampleLogEntry(n));
        log.flush();
    }
};

// Shorthand for a ChainStatus: lines verified against their predecessor, lines with no predecessor
// to check, the 1-based log line where the chain first fails, and whether lines are known to be
// missing.
Status status(int64_t verified, int64_t unchained, std::optional<int64_t> broken = std::nullopt, bool truncated = false) {
    return Status{verified, unchained, broken, truncated};
}

TEST_F(OperationLogTest, FirstEntryOfAFreshLogStartsTheChainWithoutPrevHash) {
    auto log = makeLog();
    log->append(sampleLogEntry(1));
    log->flush();
    // A fresh log writes the encoded entry unchanged plus a newline: there is no earlier line, so
    // no prevHash is added, and verification counts one unchained line and none verified.
    EXPECT_EQ(readFileBytes(logPath), *OperationLog::encodeLine(sampleLogEntry(1)) + "\n");
    EXPECT_EQ(log->verifyChain(), status(0, 1));
    EXPECT_TRUE(log->verifyChain().isIntact());
}

TEST_F(OperationLogTest, EachLineCarriesTheHashOfTheLineBeforeAndTheTotalsTheLastHash) {
    auto log = makeLog();
    appendAll(*log, 1, 3);
    const auto written = lines();
    ASSERT_EQ(written.size(), 3u);
    // Each prevHash is the hash of the previous line's exact text as written, not of a re-encoded
    // entry.
    EXPECT_EQ(OperationLog::decodeLine(written[1])->prevHash, OperationLog::hash(written[0]));
    EXPECT_EQ(OperationLog::decodeLine(written[2])->prevHash, OperationLog::hash(written[1]));
    // Three lines: the first is unchained, the other two verify.
    EXPECT_EQ(log->verifyChain(), status(2, 1));
    const auto totals = OperationLog::decodeTotals(readFileBytes(log->totalsURL()));
    ASSERT_TRUE(totals.has_value());
    EXPECT_EQ(totals->lastHash, OperationLog::hash(written[2]));
    EXPECT_EQ(totals->operations, 3);
    // Sample entries 1 to 3 record 100, 200 and 300 bytes moved to the Trash, hence 600.
    EXPECT_EQ(totals->trashedBytes, 600);
}

TEST_F(OperationLogTest, AnEditedLineBreaksTheChainAtTheLineAfterIt) {
    auto log = makeLog();
    appendAll(*log, 1, 3);
    auto written = lines();
    // Still a perfectly decodable entry, just not the one that was recorded.
    const auto at = written[1].find("\"sizeBytes\":200");
    ASSERT_NE(at, std::string::npos);
    // "\"sizeBytes\":" is 12 characters, so at + 12 is the first digit of 200, which becomes 900.
    written[1][at + 12] = '9';
    writeFileBytes(logPath, written[0] + "\n" + written[1] + "\n" + written[2] + "\n");
    EXPECT_EQ(log->verifyChain(), status(1, 1, 3));
}

TEST_F(OperationLogTest, ADeletedLastLineShowsAsTruncated) {
    auto log = makeLog();
    appendAll(*log, 1, 3);
    const auto written = lines();
    // With the third line dropped, the totals still name its hash, which no longer ends the file,
    // so the log reads as truncated.
    writeFileBytes(logPath, written[0] + "\n" + written[1] + "\n");
    EXPECT_EQ(log->verifyChain(), status(1, 1, std::nullopt, true));
    // An emptied log with a totals file that remembers a last line is truncated too.
    writeFileBytes(logPath, "");
    EXPECT_EQ(log->verifyChain(), status(0, 0, std::nullopt, true));
    // A missing log without totals is simply empty.
    fs::remove(log->totalsURL());
    fs::remove(logPath);
    EXPECT_EQ(log->verifyChain(), status(0, 0));
}

TEST_F(OperationLogTest, AHandWrittenNoteBreaksTheChainWhereItStandsAndIsLeftOutOfExports) {
    auto log = makeLog();
    appendAll(*log, 1, 3);
    writeFileBytes(logPath, readFileBytes(logPath) + "note: cleaned the caches by hand\n");
    appendAll(*log, 4, 4);
    EXPECT_EQ(log->verifyChain(), status(2, 1, 4));

    // JSON Lines export leaves out the undecodable note, keeping the four entries in their order.
    ASSERT_TRUE(log->exportLog(folder / "out.jsonl", OperationLog::ExportFormat::jsonl));
    const auto exported = lines(folder / "out.jsonl");
    ASSERT_EQ(exported.size(), 4u);
    for (size_t i = 0; i < exported.size(); ++i)
        EXPECT_EQ(OperationLog::decodeLine(exported[i])->path, sampleLogEntry(static_cast<int>(i) + 1).path);
    // Entries export as the lines they were written as.
    EXPECT_EQ(exported[0], lines()[0]);
}

TEST_F(OperationLogTest, StandardToolsConfirmTheChainOfAnEngineWrittenLog) {
    auto log = makeLog();
    appendAll(*log, 1, 4);
    auto odd = sampleLogEntry(5);
    // The path holds non-ASCII bytes, quotes, a backslash and a comma, and the detail a newline
    // and a tab, so the encoder's escaping must produce exactly the bytes the standard tools hash.
    odd.path = "/Users/sam/Documents/caf\xC3\xA9 \"quoted\" \\ back/slash,comma";
    odd.detail = "two\nlines\tand a tab";
    log->append(odd);
    log->flush();

    // The helper checks the chain outside this code and reports line count, mismatches and the
    // last hash; status 0 means it ran without error.
    const auto check = test::checkChainWithStandardTools(logPath);
    ASSERT_EQ(check.status, 0) << check.output;
    const auto totals = log->totals();
    // The tools' last hash must equal the one the totals hold; "?" makes a missing hash fail the
    // comparison.
    EXPECT_EQ(check.output, "lines=5 mismatches=0 last=" + totals.lastHash.value_or("?"));
}

TEST_F(OperationLogTest, ALogWrittenByAnIndependentScriptVerifiesAndExportsUnchanged) {
    fs::create_directories(fs::path(logPath).parent_path());
    auto log = makeLog();
    // The script writes twelve chained lines and a totals file into the folder created above.
    const auto written = test::writeChainWithStandardTools(logPath, log->totalsURL(), 12);
    ASSERT_EQ(written.status, 0) << written.output;
    // Twelve lines: the first is unchained and the remaining eleven verify.
    EXPECT_EQ(log->verifyChain(), status(11, 1));
    // The totals read back are the script's own: 12 operations, 78000 trashed bytes and the hash
    // of its last line.
    EXPECT_EQ(log->totals(), (OperationLog::Totals{0, 78000, 0, 12, OperationLog::hash(lines().back()), 2}));
    // Our encoder writes those entries byte for byte as the script did.
    ASSERT_TRUE(log->exportLog(folder / "out.jsonl", OperationLog::ExportFormat::jsonl));
    EXPECT_EQ(readFileBytes(folder / "out.jsonl"), readFileBytes(logPath));
    // And the engine continues the script's chain.
    appendAll(*log, 13, 13);
    // Entry 13 chains to the script's last line, adding one verified line.
    EXPECT_EQ(log->verifyChain(), status(12, 1));
}

TEST_F(OperationLogTest, RotationMovesTheFullFileAsideAndTheNewFirstLineChainsToIt) {
    // Bytes of one encoded sample line plus its newline.
    const int64_t lineBytes = static_cast<int64_t>(OperationLog::encodeLine(sampleLogEntry(1))->size() + 1);
    // Three lines fit below the threshold; the fourth write finds the file full.
    auto log = makeLog(3 * lineBytes);
    appendAll(*log, 1, 3);
    // After three lines the file sits exactly at the threshold, but rotation happens only when a
    // write finds it full, and none has yet.
    EXPECT_FALSE(fs::exists(log->rotatedURL(1)));
    // Entry 4 finds the file full, moves it to the first rotated file and starts a new current
    // file; entry 5 joins it.
    appendAll(*log, 4, 5);
    ASSERT_TRUE(fs::exists(log->rotatedURL(1)));
    const auto older = lines(log->rotatedURL(1));
    const auto current = lines();
    ASSERT_EQ(older.size(), 3u);
    ASSERT_EQ(current.size(), 2u);
    // The new file's first line is chained across the rotation to the older file's last line.
    EXPECT_EQ(OperationLog::decodeLine(current[0])->prevHash, OperationLog::hash(older.back()));
    // Only the current file is checked; its first line is verified against the older file.
    EXPECT_EQ(log->verifyChain(), status(2, 0));

    fs::remove(log->rotatedURL(1));
    // With the older file gone, the first line cannot be checked: it counts as unchained, the
    // second still verifies, and the missing predecessor marks the log truncated.
    EXPECT_EQ(log->verifyChain(), status(1, 1, std::nullopt, true));
    // A first line that does not match the older file is broken at line 1.
    writeFileBytes(log->rotatedURL(1), older[0] + "\n");
    // Verification stops at the first break, so the second line, though chained to the first, is
    // not counted.
    EXPECT_EQ(log->verifyChain(), status(0, 0, 1));
}

TEST_F(OperationLogTest, FiveOlderFilesAreKeptAndTotalsOutliveDiscardedOnes) {
    // Every write finds the file at the threshold, so each entry ends up in a file of its own.
    // Records outside any cleanup session (a maintenance task's result, say): no session needs them.
    auto log = makeLog(1);
    // With a one-byte threshold, entries 1 and 2 end up beyond the five kept files: the current
    // file holds entry 8 and rotated file n holds entry 8 - n.
    for (int n = 1; n <= 8; ++n) {
        auto entry = sampleLogEntry(n);
        entry.sessionID.reset();
        log->append(entry);
    }
    log->flush();
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(OperationLog::decodeLine(lines()[0])->path, sampleLogEntry(8).path);
    for (int n = 1; n <= 5; ++n) {
        const auto file = lines(log->rotatedURL(n));
        ASSERT_EQ(file.size(), 1u) << n;
        EXPECT_EQ(OperationLog::decodeLine(file[0])->path, sampleLogEntry(8 - n).path) << n;
    }
    // A sixth rotated file is never created.
    EXPECT_FALSE(fs::exists(fs::path(logPath).parent_path() / "operations.6.log"));
    EXPECT_EQ(log->totals().operations, 8);
    // Totals are running sums, so they still count all eight entries: 100 + 200 + ... + 800 =
    // 3600.
    EXPECT_EQ(log->totals().trashedBytes, 3600);

    // Without the totals file, the sums are rebuilt from the six files that are left.
    fs::remove(log->totalsURL());
    // Rebuilt from entries 3 to 8: six operations and 300 + ... + 800 = 3300 bytes; no last hash
    // is restored.
    EXPECT_EQ(log->totals(), (OperationLog::Totals{0, 3300, 0, 6, std::nullopt, 2}));
    // The next write rebuilds without its own line, then records it once.
    appendAll(*log, 9, 9);
    // Entry 3 went with that write's rotation: 4 to 8 are rebuilt, then 9 is recorded.
    EXPECT_EQ(log->totals().operations, 6);
    // The rebuild gives 400 + ... + 800 = 3000, and entry 9 adds 900, so 3900 over six operations.
    EXPECT_EQ(log->totals().trashedBytes, 3900);
}

// A cleanup far larger than the files the log keeps: while its items lie in the Trash, every record
// stays, including the records of items it skipped in files that hold nothing else of it; once the
// Trash no longer holds them, rotation lets the old files go again.
TEST_F(OperationLogTest, ASessionLargerThanTheKeptFilesKeepsEveryRecordWhileItsItemsAreInTheTrash) {
    const std::string trash = folder / "Trash/files";
    fs::create_directories(trash);
    // Builds an entry of the given session: in the Trash it gets a real file under the temporary
    // Trash folder; otherwise it is a skipped entry with no trashed path or file number.
    const auto sessionEntry = [&](const char* session, int n, bool inTrash) {
        auto entry = sampleLogEntry(n);
        entry.sessionID = Uuid::parse(session);
        if (inTrash) {
            entry.trashedPath = trash + "/item-" + std::to_string(n);
            writeFileBytes(*entry.trashedPath, "trashed");
        } else {
            entry.outcome = OperationLog::Outcome::skipped;
            entry.trashedPath.reset();
            entry.trashedFileNumber.reset();
        }
        return entry;
    };
    const char* big = "11111111-1111-4111-8111-111111111111";
    const char* later = "22222222-2222-4222-8222-222222222222";
    const char* last = "33333333-3333-4333-8333-333333333333";
    // Three skipped lines of the big session with a three-digit number fit within the threshold.
    const int64_t threshold = 3 * static_cast<int64_t>(OperationLog::encodeLine(sessionEntry(big, 100, false))->size() + 1);
    // Counts the entries cleanupSessions reports for one session, looking at up to ten sessions; 0
    // when the session is absent.
    const auto sessionSize = [&](OperationLog& log, const char* id) -> size_t {
        for (const auto& session : log.cleanupSessions(10))
            if (session.id == *Uuid::parse(id)) return session.entries.size();
        return 0;
    };
    {
        // The big session: 6 skipped items first (their files hold nothing in the Trash), then 30 moved.
        auto log = makeLog(threshold);
        // Entries 1 to 6 are skipped and 7 to 36 are moved, each leaving a file in the Trash.
        for (int n = 1; n <= 36; ++n) log->append(sessionEntry(big, n, n > 6));
        log->flush();
        EXPECT_EQ(sessionSize(*log, big), 36u) << "the session still being written keeps all its files";
        EXPECT_TRUE(log->verifyChain().isIntact());
    }
    {
        // Another run later rotates many times more; the big session still has items in the Trash.
        auto log = makeLog(threshold);
        for (int n = 101; n <= 130; ++n) log->append(sessionEntry(later, n, false));
        log->flush();
        // Thirty more lines rotate far past the usual limit, yet every file of the big session
        // stays because its items are still in the Trash.
        EXPECT_EQ(sessionSize(*log, big), 36u);
        EXPECT_EQ(sessionSize(*log, later), 30u);
        // A twentieth rotated file shows how far past rotatedFilesKept the kept files reach.
        EXPECT_TRUE(fs::exists(log->rotatedURL(20)));
        EXPECT_TRUE(log->verifyChain().isIntact());
    }
    // The Trash is emptied: nothing of the big session can go back any more.
    fs::remove_all(trash);
    {
        auto log = makeLog(threshold);
        // Three more entries rotate again; with the Trash emptied, only rotatedFilesKept older
        // files remain and the big session drops out.
        for (int n = 201; n <= 203; ++n) log->append(sessionEntry(last, n, false));
        log->flush();
        for (int n = 1; n <= OperationLog::rotatedFilesKept; ++n) EXPECT_TRUE(fs::exists(log->rotatedURL(n))) << n;
        EXPECT_FALSE(fs::exists(log->rotatedURL(OperationLog::rotatedFilesKept + 1)));
        EXPECT_EQ(sessionSize(*log, big), 0u);
        EXPECT_EQ(sessionSize(*log, last), 3u);
        EXPECT_TRUE(log->verifyChain().isIntact());
        // The totals never depended on the files kept.
        EXPECT_EQ(log->totals().operations, 36 + 30 + 3);
    }
}

// A log an earlier version kept in the user's Library is read where it lies until the first write,
// which moves it (rotated files and totals included) and continues its chain.
TEST_F(OperationLogTest, ALogAtTheOlderPlaceIsReadInPlaceAndContinuedAtTheNewOneByTheFirstWrite) {
    const std::string older = folder / "home/Library/Logs/Vantrel/operations.log";
    const std::string current = folder / "home/.local/state/vantrel/operations.log";
    // A threshold of four sample lines, so six entries leave four in the rotated file and two in
    // the current one.
    const int64_t threshold = 4 * static_cast<int64_t>(OperationLog::encodeLine(sampleLogEntry(1))->size() + 1);
    {
        // The earlier log is written at the older place and destroyed at the end of the block,
        // which finishes its writes.
        OperationLog earlier(older, true, false, threshold);
        appendAll(earlier, 1, 6);
    }
    const std::string olderRotated = folder / "home/Library/Logs/Vantrel/operations.1.log";
    const std::string olderTotals = folder / "home/Library/Logs/Vantrel/operations.totals.json";
    // Snapshot of all three older files, to show that reading leaves them byte for byte unchanged.
    const std::string before = readFileBytes(older) + readFileBytes(olderRotated) + readFileBytes(olderTotals);
    ASSERT_EQ(lines(older).size(), 2u);

    // Built with both places; until a write, every read below goes to the older files.
    OperationLog log(current, older, true, false, threshold);
    // Both current lines verify, the first against the older rotated file.
    EXPECT_EQ(log.verifyChain(), status(2, 0));
    // Totals, sessions and recent all come from the older place: six operations in one session,
    // while recent sees only the current file's two lines.
    EXPECT_EQ(log.totals().operations, 6);
    ASSERT_EQ(log.cleanupSessions(5).size(), 1u);
    EXPECT_EQ(log.cleanupSessions(5)[0].entries.size(), 6u);
    EXPECT_EQ(log.recent(10).size(), 2u);
    EXPECT_FALSE(fs::exists(folder / "home/.local")) << "reading makes nothing at the new place";
    EXPECT_EQ(readFileBytes(older) + readFileBytes(olderRotated) + readFileBytes(olderTotals), before);

    // This first write moves the current file, the rotated file and the totals to the new place,
    // then appends.
    log.append(sampleLogEntry(7));
    log.flush();
    EXPECT_FALSE(fs::exists(folder / "home/Library/Logs/Vantrel"));
    EXPECT_TRUE(fs::exists(folder / "home/Library/Logs")) << "only our own folder goes";
    // The moved rotated file keeps entries 1 to 4 and the current file gains entry 7 after 5 and
    // 6.
    const auto moved = lines(log.rotatedURL(1));
    const auto now = lines(current);
    ASSERT_EQ(moved.size(), 4u);
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(OperationLog::decodeLine(now[2])->path, sampleLogEntry(7).path);
    // Checked with standard tools: the new line chains to the last line the earlier version wrote.
    const auto checked = test::checkChainWithStandardTools(current);
    // Only the count and mismatch part of the output is compared.
    EXPECT_EQ(checked.output.substr(0, checked.output.find(" last=")), "lines=3 mismatches=0");
    EXPECT_EQ(OperationLog::decodeLine(now[0])->prevHash, OperationLog::hash(moved.back()));
    EXPECT_EQ(log.verifyChain(), status(3, 0));
    EXPECT_EQ(log.totals().operations, 7);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "home/.local/state/vantrel").c_str(), &info), 0);
    // The new folder is created with access for its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(OperationLogTest, ALineOfSeveralMegabytesIsWrittenRotatedAtTheRealThresholdAndChained) {
    auto log = makeLog();
    // The default threshold is 5,000,000 bytes.
    EXPECT_EQ(log->maxFileBytes(), 5'000'000);
    appendAll(*log, 1, 1);
    auto big = sampleLogEntry(2);
    // A 5,000,000-byte detail alone makes its line larger than the threshold; it is still written
    // whole into the file it lands in.
    big.detail = std::string(5'000'000, 'x');
    log->append(big);
    // Entry 3 finds the file over the threshold, so entries 1 and 2 move to the rotated file and
    // entry 3 starts the current one.
    appendAll(*log, 3, 3);
    const auto older = lines(log->rotatedURL(1));
    ASSERT_EQ(older.size(), 2u);
    EXPECT_EQ(OperationLog::decodeLine(older[1])->detail->size(), 5'000'000u);
    const auto current = lines();
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(OperationLog::decodeLine(current[0])->prevHash, OperationLog::hash(older[1]));
    EXPECT_EQ(log->verifyChain(), status(1, 0));
    // recent reads only the current file, which holds entry 3.
    ASSERT_EQ(log->recent(5).size(), 1u);

    // The big line is the last line of the current file: read back whole.
    fs::rename(log->rotatedURL(1), logPath);
    const auto tail = OperationLog::tailLines(logPath, 1);
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0], older[1]);
}

TEST_F(OperationLogTest, TotalsFollowTheByteRulesAndCarryAnOlderAccountingForward) {
    fs::create_directories(fs::path(logPath).parent_path());
    auto log = makeLog();
    writeFileBytes(log->totalsURL(), R"({"freedBytes":1000,"operations":3})");
    // The older freedBytes figure lands in the third field, with no trashed or permanently freed
    // bytes and no last hash.
    EXPECT_EQ(log->totals(), (OperationLog::Totals{0, 0, 1000, 3, std::nullopt, 2}));

    auto permanent = sampleLogEntry(1);
    permanent.mode = OperationLog::Mode::permanent;
    permanent.sizeBytes = 50;
    auto skipped = sampleLogEntry(2);
    skipped.outcome = OperationLog::Outcome::skipped;
    auto dryRun = sampleLogEntry(3);
    dryRun.outcome = OperationLog::Outcome::dryRun;
    dryRun.dryRun = true;
    auto putBack = sampleLogEntry(4);
    putBack.action = "putBack";
    auto negative = sampleLogEntry(5);
    negative.sizeBytes = -7;
    // Only the last sample, a successful move to the Trash, adds trashed bytes (600); the
    // permanent entry's 50 goes to the first field; the skipped, dry-run, put-back and negative
    // entries add no bytes, though all six count as operations.
    for (const auto& e : {permanent, skipped, dryRun, putBack, negative, sampleLogEntry(6)}) log->append(e);
    log->flush();

    // Operations are the 3 carried over plus the 6 appended.
    const auto expected = OperationLog::Totals{50, 600, 1000, 9, OperationLog::hash(lines().back()), 2};
    EXPECT_EQ(log->totals(), expected);
    // totalFreed reports the first field, 50, not the carried 1000.
    EXPECT_EQ(log->totalFreed(), 50);
    // The file holds the same record, in its compact form.
    EXPECT_EQ(readFileBytes(log->totalsURL()), OperationLog::encodeTotals(expected));

    // Rebuilt from the log: the older figure is gone with the file that held it.
    fs::remove(log->totalsURL());
    // Rebuilt from the lines only: the carried 1000 and its 3 operations are in no line.
    EXPECT_EQ(log->totals(), (OperationLog::Totals{50, 600, 0, 6, std::nullopt, 2}));
    // An unreadable totals file is rebuilt the same way.
    writeFileBytes(log->totalsURL(), "{\"operations\":");
    // A cut-off JSON text fails to decode and is treated like a missing file.
    EXPECT_EQ(log->totals().operations, 6);
}

TEST_F(OperationLogTest, TotalsLeftBehindByACrashBetweenLinesAndTotalsCatchUp) {
    // Each makeLog builds a new log, and the temporary is destroyed at the end of the statement,
    // which finishes its queued writes.
    appendAll(*makeLog(), 1, 3);
    // Totals after three entries: 3 operations and 600 bytes.
    const std::string afterThree = readFileBytes(folder / "Logs/Vantrel/operations.totals.json");
    appendAll(*makeLog(), 4, 5);
    const std::string totalsPath = makeLog()->totalsURL();
    using Totals = OperationLog::Totals;

    // The process ended after writing lines 4 and 5 but before their totals.
    writeFileBytes(totalsPath, afterThree);
    auto log = makeLog();
    EXPECT_EQ(log->totals(), (Totals{0, 1500, 0, 5, OperationLog::hash(lines().back()), 2}));
    log->append(sampleLogEntry(6));
    log->flush();
    // Entry 6 adds 600, and the totals file is rewritten with the caught-up figures.
    EXPECT_EQ(log->totals(), (Totals{0, 2100, 0, 6, OperationLog::hash(lines().back()), 2}));
    EXPECT_EQ(OperationLog::decodeTotals(readFileBytes(totalsPath)), log->totals());
    EXPECT_TRUE(log->verifyChain().isIntact());

    // A figure carried over from the older accounting is not in any line and survives a catch-up...
    const std::string hashOfSecond = OperationLog::hash(lines()[1]);
    writeFileBytes(totalsPath, OperationLog::encodeTotals(Totals{0, 300, 777, 2, hashOfSecond, 2}));
    EXPECT_EQ(makeLog()->totals(), (Totals{0, 300 + 1800, 777, 6, OperationLog::hash(lines().back()), 2}));
    // ...and a rebuild, when the line the totals name is no longer in the log at all.
    writeFileBytes(totalsPath, OperationLog::encodeTotals(Totals{5, 5, 777, 99, OperationLog::hash("gone"), 2}));
    // The named hash matches no line, so the figures are rebuilt from the log (0 freed, 2100
    // trashed, 6 operations) while the carried 777 is kept.
    EXPECT_EQ(makeLog()->totals(), (Totals{0, 2100, 777, 6, std::nullopt, 2}));
    // Totals without a lastHash are taken as they stand.
    writeFileBytes(totalsPath, R"({"freedBytes":1000,"operations":3})");
    EXPECT_EQ(makeLog()->totals(), (Totals{0, 0, 1000, 3, std::nullopt, 2}));
}

TEST_F(OperationLogTest, ABatchOfEntriesQueuedAtOnceIsChainedInOrderAndRotatesLineByLine) {
    // Small files: a batch of 300 entries crosses the threshold many times.
    const int64_t threshold = 8000;
    auto log = makeLog(threshold);
    // The 300 appends and the clear are queued and carried out in order, so the clear removes what
    // the 300 wrote and only entries 301 to 340 remain.
    for (int n = 1; n <= 300; ++n) log->append(sampleLogEntry(n));
    log->clear();  // queued work keeps its place between the entries
    for (int n = 301; n <= 340; ++n) log->append(sampleLogEntry(n));
    log->flush();

    std::vector<std::string> all;
    // Collects lines oldest first: the highest-numbered rotated file first, the current file last.
    for (int r = OperationLog::rotatedFilesKept; r >= 1; --r)
        for (const auto& line : lines(log->rotatedURL(r))) all.push_back(line);
    for (const auto& line : lines()) all.push_back(line);
    ASSERT_EQ(all.size(), 40u) << "what came before the clear is gone";
    for (size_t i = 0; i < all.size(); ++i) {
        const auto entry = OperationLog::decodeLine(all[i]);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->path, sampleLogEntry(301 + static_cast<int>(i)).path);
        // The first surviving line has no prevHash because the clear started a new chain.
        EXPECT_EQ(entry->prevHash, i == 0 ? std::nullopt : std::optional<std::string>(OperationLog::hash(all[i - 1])));
    }
    for (int r = 1; r <= OperationLog::rotatedFilesKept; ++r) {
        // A missing rotated file gives size 0 and no lines and is skipped.
        const auto size = fs::exists(log->rotatedURL(r)) ? static_cast<int64_t>(fs::file_size(log->rotatedURL(r))) : 0;
        const auto rotated = lines(log->rotatedURL(r));
        if (rotated.empty()) continue;
        // Over the threshold by the last line only.
        EXPECT_GE(size, threshold);
        // Each rotated file reaches the threshold yet was below it without its last line, so
        // rotation is checked before every single line even within one batch.
        EXPECT_LT(size - static_cast<int64_t>(rotated.back().size()) - 1, threshold);
    }
    EXPECT_EQ(log->totals().operations, 40);
    // The totals count only the 40 entries written after the clear.
    EXPECT_EQ(log->totals().lastHash, OperationLog::hash(all.back()));
}

TEST_F(OperationLogTest, RecentReadsTheNewestDecodableLinesOfTheCurrentFileOnly) {
    auto log = makeLog();
    appendAll(*log, 1, 5);
    writeFileBytes(logPath, readFileBytes(logPath) + "not an entry\n");
    const auto recent = log->recent(3);  // the last three lines: 4, 5 and the note
    // The note is not decodable, so three lines give two entries, newest first.
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].path, sampleLogEntry(5).path);
    EXPECT_EQ(recent[1].path, sampleLogEntry(4).path);
    // Only five lines exist, so a larger limit returns all five; zero or negative limits return
    // nothing.
    EXPECT_EQ(log->recent(100).size(), 5u);
    EXPECT_TRUE(log->recent(0).empty());
    EXPECT_TRUE(log->recent(-1).empty());
}

TEST_F(OperationLogTest, CleanupSessionsGroupRealRemovalsBySessionNewestFirst) {
    const Uuid first = *Uuid::parse("11111111-1111-4111-8111-111111111111");
    const Uuid second = *Uuid::parse("22222222-2222-4222-8222-222222222222");
    const Uuid onlyDryRuns = *Uuid::parse("33333333-3333-4333-8333-333333333333");
    // Sample entry with a chosen session and action.
    const auto entry = [](int n, std::optional<Uuid> session, std::string action = "clean") {
        auto e = sampleLogEntry(n);
        e.sessionID = session;
        e.action = std::move(action);
        return e;
    };
    auto dry = entry(5, onlyDryRuns);
    dry.dryRun = true;
    dry.outcome = OperationLog::Outcome::dryRun;
    auto noPath = entry(6, second, "uninstall.teardown");
    // With an empty path and a teardown action, this entry is not counted in its session.
    noPath.path.clear();
    auto failed = entry(7, first);
    failed.outcome = OperationLog::Outcome::failed;

    // A small threshold spreads the entries over several files; sessions span them.
    auto log = makeLog(600);
    // Session first gets samples 10, 2, a put-back 40 and the failed 7; second gets 20 and the
    // path-less teardown; one session holds only a dry run, and sample 30 has no session.
    for (const auto& e : {entry(10, first, "duplicates"), entry(20, second), entry(2, first), dry, noPath,
                          entry(30, std::nullopt), entry(40, first, "putBack"), failed})
        log->append(e);
    log->flush();
    ASSERT_TRUE(fs::exists(log->rotatedURL(1)));

    const auto sessions = log->cleanupSessions(10);
    // The session holding only a dry run is left out.
    ASSERT_EQ(sessions.size(), 2u);
    // Sessions sort newest first by their earliest entry: second's only entry is sample 20, later
    // than first's earliest, sample 2.
    EXPECT_EQ(sessions[0].id, second);
    ASSERT_EQ(sessions[0].entries.size(), 1u);
    EXPECT_EQ(sessions[1].id, first);
    // The put-back entry is left out; the failed one stays.
    ASSERT_EQ(sessions[1].entries.size(), 3u);  // log order, failures included
    EXPECT_EQ(sessions[1].entries[0].path, sampleLogEntry(10).path);
    EXPECT_EQ(sessions[1].entries[1].path, sampleLogEntry(2).path);
    EXPECT_EQ(sessions[1].entries[2].outcome, OperationLog::Outcome::failed);
    EXPECT_EQ(sessions[1].date(), sampleLogEntry(2).timestamp);  // the earliest, not the first
    // The action comes from the first entry in log order.
    EXPECT_EQ(sessions[1].action(), "duplicates");

    // A limit keeps the newest sessions; zero or negative gives none.
    EXPECT_EQ(log->cleanupSessions(1).size(), 1u);
    EXPECT_EQ(log->cleanupSessions(1)[0].id, second);
    EXPECT_TRUE(log->cleanupSessions(0).empty());
    EXPECT_TRUE(log->cleanupSessions(-4).empty());

    // An empty session falls back to "clean" and the minimum timestamp.
    const CleanupSession empty{first, {}};
    EXPECT_EQ(empty.action(), "clean");
    EXPECT_EQ(empty.date(), OperationLog::Timestamp::min());
}

TEST_F(OperationLogTest, ExportWritesJSONLinesOrGuardedCSVOldestFirstAcrossFiles) {
    // A one-byte threshold puts each entry in its own file, so export must join the rotated file
    // and the current one, oldest first.
    auto log = makeLog(1);
    auto withComma = sampleLogEntry(1);
    withComma.path = "/Users/sam/a,b";
    withComma.detail = "-rf looked odd";
    auto plain = sampleLogEntry(2);
    plain.sessionID.reset();
    plain.trashedPath.reset();
    plain.outcome = OperationLog::Outcome::skipped;
    plain.mode = OperationLog::Mode::permanent;
    plain.detail = "=HYPERLINK(\"x\")";
    log->append(withComma);
    log->append(plain);
    log->flush();
    ASSERT_TRUE(fs::exists(log->rotatedURL(1)));

    ASSERT_TRUE(log->exportLog(folder / "log.csv", OperationLog::ExportFormat::csv));
    // Fields with commas or quotes are quoted and inner quotes doubled; a detail starting with -
    // or = gets a leading apostrophe so it is not read as a formula; an absent trashed path or
    // session ID is an empty field.
    EXPECT_EQ(readFileBytes(folder / "log.csv"),
              "timestamp,action,outcome,mode,dryRun,sizeBytes,path,trashedPath,detail,sessionID\n"
              "2025-03-14T09:00:01Z,clean,success,trash,false,100,\"/Users/sam/a,b\",/Users/sam/.Trash/item-1,"
              "\"'-rf looked odd\",6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B\n"
              "2025-03-14T09:00:02Z,clean,skipped,permanent,false,200,/Users/sam/Library/Caches/item-2,,"
              "\"'=HYPERLINK(\"\"x\"\")\",\n");

    ASSERT_TRUE(log->exportLog(folder / "log.jsonl", OperationLog::ExportFormat::jsonl));
    // JSON Lines export is the raw files concatenated, rotated file before current.
    EXPECT_EQ(readFileBytes(folder / "log.jsonl"),
              readFileBytes(log->rotatedURL(1)) + readFileBytes(logPath));

    // An existing file is replaced.
    log->clear();
    // After clear the CSV holds only its header and the JSON Lines file is empty, each replacing
    // the earlier export.
    ASSERT_TRUE(log->exportLog(folder / "log.csv", OperationLog::ExportFormat::csv));
    EXPECT_EQ(readFileBytes(folder / "log.csv"),
              "timestamp,action,outcome,mode,dryRun,sizeBytes,path,trashedPath,detail,sessionID\n");
    ASSERT_TRUE(log->exportLog(folder / "log.jsonl", OperationLog::ExportFormat::jsonl));
    EXPECT_TRUE(fs::exists(folder / "log.jsonl"));
    EXPECT_EQ(fs::file_size(folder / "log.jsonl"), 0u);

    // A parent folder that does not exist makes the export fail with a description instead of
    // being created.
    const auto failed = log->exportLog(folder / "missing/log.csv", OperationLog::ExportFormat::csv);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().description.empty());
}

TEST_F(OperationLogTest, ClearRemovesEveryFileAndTheNextEntryStartsANewChain) {
    auto log = makeLog(1);
    appendAll(*log, 1, 3);
    // clear removes the current file, the totals and every rotated file.
    log->clear();
    EXPECT_FALSE(fs::exists(logPath));
    EXPECT_FALSE(fs::exists(log->totalsURL()));
    for (int n = 1; n <= 5; ++n) EXPECT_FALSE(fs::exists(log->rotatedURL(n))) << n;
    EXPECT_EQ(log->verifyChain(), status(0, 0));
    appendAll(*log, 4, 4);
    ASSERT_EQ(lines().size(), 1u);
    // The entry written after clear has no prevHash.
    EXPECT_FALSE(OperationLog::decodeLine(lines()[0])->prevHash.has_value());
    EXPECT_EQ(log->verifyChain(), status(0, 1));
    EXPECT_EQ(log->totals().operations, 1);
}

TEST_F(OperationLogTest, EntriesAreWrittenInAppendOrderFromAnyThreadAndNoneIsLostOnDestruction) {
    {
        auto log = makeLog();
        std::vector<std::thread> threads;
        // Four threads each append 150 entries numbered thread * 1000 + i, so the number tells the
        // thread and its order.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 150; ++i) log->append(sampleLogEntry(t * 1000 + i));
            });
        for (auto& thread : threads) thread.join();
        // No flush: destroying the log finishes what was queued.
    }
    // A new log reads what the destroyed one wrote.
    auto reopened = makeLog();
    const auto written = lines();
    ASSERT_EQ(written.size(), 600u);
    // 600 lines: one unchained, 599 verified.
    EXPECT_EQ(reopened->verifyChain(), status(599, 1));
    std::vector<int> lastOfThread(4, -1);
    for (const auto& line : written) {
        const auto entry = OperationLog::decodeLine(line);
        ASSERT_TRUE(entry.has_value());
        // The number is the text after the last '-' in the sample path.
        const int n = std::stoi(entry->path.substr(entry->path.rfind('-') + 1));
        // Each thread's entries must appear in the order it appended them; entries of different
        // threads may interleave.
        EXPECT_GT(n % 1000, lastOfThread[static_cast<size_t>(n / 1000)] ) << "out of order: " << n;
        lastOfThread[static_cast<size_t>(n / 1000)] = n % 1000;
    }
}

class PersistedSwitchTest : public OperationLogTest {
protected:
    // Swaps the global preference store for an in-memory one so switch values and forcing can be
    // set per test; TearDown puts the previous store back.
    void SetUp() override {
        previous = AppDefaults::store();
        AppDefaults::setStore(store);
    }
    void TearDown() override { AppDefaults::setStore(previous); }
    std::shared_ptr<InMemoryPreferenceStore> store = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<PreferenceStore> previous;
};

TEST_F(PersistedSwitchTest, SwitchedOffNothingIsWrittenOrAudited) {
    ScopedLogCapture capture;
    // Switched off at construction: nothing may reach the file or the audit records.
    OperationLog log(logPath, false);
    log.append(sampleLogEntry(1));
    log.flush();
    EXPECT_FALSE(fs::exists(logPath));
    EXPECT_TRUE(capture.sink().matching("audit").empty());
    // A private log ignores the administrator: forcing applies to the shared log's switch only.
    store->force("ForceOperationLog", plist::Value(true));
    EXPECT_FALSE(log.enabled());
}

TEST_F(PersistedSwitchTest, EachAppendLeavesOneAuditRecordWithPathsPrivate) {
    ScopedLogCapture capture;
    // Each append also emits one audit record at notice level.
    OperationLog log(logPath, true);
    auto e = sampleLogEntry(3);
    e.dryRun = true;
    e.detail = "secret detail";
    log.append(e);
    log.append(sampleLogEntry(4));
    log.flush();
    const auto records = capture.sink().matching("audit");
    ASSERT_EQ(records.size(), 2u);
    // The redacted form hides path and detail; the full form shows them, and an empty detail
    // leaves a trailing space.
    EXPECT_EQ(records[0].redacted(), "clean success trash 300B dryRun=true path=<private> <private>");
    EXPECT_EQ(records[0].full(), "clean success trash 300B dryRun=true path=/Users/sam/Library/Caches/item-3 secret detail");
    EXPECT_EQ(records[1].full(), "clean success trash 400B dryRun=false path=/Users/sam/Library/Caches/item-4 ");
    EXPECT_EQ(records[0].level, LogLevel::notice);
}

TEST_F(PersistedSwitchTest, ThePersistedSwitchIsStoredAndTheAdministratorCanForceItOn) {
    // The third argument makes the switch persist in the preference store.
    OperationLog log(logPath, true, true, OperationLog::defaultMaxFileBytes);
    log.setEnabled(false);
    // setEnabled writes the store key.
    EXPECT_EQ(store->boolean("Vantrel.operationLogEnabled"), false);
    EXPECT_FALSE(log.enabled());
    log.append(sampleLogEntry(1));
    log.flush();
    EXPECT_FALSE(fs::exists(logPath));

    // Forcing on overrides the stored false, and setEnabled(false) cannot turn it off.
    store->force("ForceOperationLog", plist::Value(true));
    EXPECT_TRUE(log.enabled());
    log.setEnabled(false);
    EXPECT_TRUE(log.enabled());
    log.append(sampleLogEntry(2));
    log.flush();
    ASSERT_EQ(lines().size(), 1u);
    log.clear();  // forced on: nothing is removed
    EXPECT_EQ(lines().size(), 1u);

    // Lifting the force returns to the stored value, false.
    store->force("ForceOperationLog", std::nullopt);
    EXPECT_FALSE(log.enabled());
    log.setEnabled(true);
    EXPECT_EQ(store->boolean("Vantrel.operationLogEnabled"), true);
    // With the switch on and not forced, clear removes the file.
    log.clear();
    EXPECT_FALSE(fs::exists(logPath));
}

TEST(OperationLogLocation, TheSharedLogIsAtTheDefaultPlaceWhateverTheProgramIsCalled) {
    // This program is called vantrel_core_tests: its name does not move the shared log elsewhere.
    const std::string expected = std::string(std::getenv("HOME")) + "/.local/state/vantrel/operations.log";
    EXPECT_EQ(OperationLog::shared().logURL(), expected);
    EXPECT_EQ(OperationLog::shared().totalsURL(),
              std::string(std::getenv("HOME")) + "/.local/state/vantrel/operations.totals.json");
    // The shared log persists its switch and uses the default threshold.
    EXPECT_TRUE(OperationLog::shared().persistsEnabled());
    EXPECT_EQ(OperationLog::shared().maxFileBytes(), 5'000'000);
}

TEST(OperationLogLocation, DefaultsToTheStateFolderAndNamesItsFilesAfterTheLog) {
    // Saved so HOME can be restored after the cases below change it.
    const std::string savedHome = std::getenv("HOME");
    struct Case {
        std::optional<std::string> stateHome;
        std::string expectedFolder;
    } cases[] = {
        {std::nullopt, "/home/sam/.local/state/vantrel"},
        {std::string("/srv/state/"), "/srv/state/vantrel"},
        {std::string("relative/state"), "/home/sam/.local/state/vantrel"},  // a relative value is ignored
    };
    ::setenv("HOME", "/home/sam", 1);
    // Each case sets or unsets XDG_STATE_HOME, then reads the default location anew.
    for (const auto& c : cases) {
        // A trailing slash is dropped when joining; a relative value falls back to HOME.
        if (c.stateHome) ::setenv("XDG_STATE_HOME", c.stateHome->c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(OperationLog::defaultLogURL(), c.expectedFolder + "/operations.log");
        // No path means the default location; the totals, lock and numbered rotated files all
        // derive from it.
        OperationLog log(std::nullopt, false);
        EXPECT_EQ(log.logURL(), c.expectedFolder + "/operations.log");
        EXPECT_EQ(log.totalsURL(), c.expectedFolder + "/operations.totals.json");
        EXPECT_EQ(log.lockURL(), c.expectedFolder + "/operations.lock");
        EXPECT_EQ(log.rotatedURL(1), c.expectedFolder + "/operations.1.log");
        EXPECT_EQ(log.rotatedURL(5), c.expectedFolder + "/operations.5.log");
        EXPECT_FALSE(log.persistsEnabled());
    }
    // The older location ignores XDG_STATE_HOME and follows HOME only.
    EXPECT_EQ(OperationLog::legacyLogURL(), "/home/sam/Library/Logs/Vantrel/operations.log");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", savedHome.c_str(), 1);

    // Derived names touch only the file name: a dot in the folder name is left alone, and a name
    // without extension gets the suffixes appended.
    OperationLog bare("/var/x.y/audit", false);
    EXPECT_EQ(bare.totalsURL(), "/var/x.y/audit.totals.json");
    EXPECT_EQ(bare.rotatedURL(2), "/var/x.y/audit.2.log");
}

TEST(OperationLogTail, ReadsTheLastLinesAcrossChunkBoundaries) {
    test::TemporaryFolder folder{"oplog-tail"};
    const std::string path = folder / "lines";
    std::string text;
    std::vector<std::string> all;
    for (int i = 0; i < 3000; ++i) {
        // Each line has an index prefix and 40 to 189 repeated letters, so line lengths vary and
        // line ends fall at many offsets relative to chunk edges.
        all.push_back(std::to_string(i) + ":" + std::string(static_cast<size_t>(40 + (i * 37) % 150), 'a' + i % 26));
        text += all.back() + "\n";
    }
    // A line far longer than a chunk, then short ones after it.
    all.push_back(std::string(200'000, 'L'));
    text += all.back() + "\n";
    for (int i = 0; i < 3; ++i) {
        all.push_back("end" + std::to_string(i));
        text += all.back() + "\n";
    }
    writeFileBytes(path, text);
    // The text must span more than three chunks for backward reading to cross several boundaries.
    ASSERT_GT(text.size(), 3 * OperationLog::tailChunkBytes);

    // Limits include 3003 and 3004 around the 3004 lines, and 5000 beyond them, which returns
    // every line.
    for (int64_t limit : {1, 2, 3, 4, 5, 100, 900, 2000, 3003, 3004, 5000}) {
        const auto tail = OperationLog::tailLines(path, limit);
        const size_t n = std::min<size_t>(static_cast<size_t>(limit), all.size());
        EXPECT_EQ(tail, std::vector<std::string>(all.end() - static_cast<ptrdiff_t>(n), all.end())) << limit;
    }
    // Without a limit, every line is returned oldest first.
    EXPECT_EQ(OperationLog::tailLines(path), all);
    EXPECT_TRUE(OperationLog::tailLines(path, 0).empty());
    // A missing file gives an empty result.
    EXPECT_TRUE(OperationLog::tailLines(folder / "missing").empty());

    // Empty lines are skipped, and a final line without a newline still counts.
    writeFileBytes(path, "\n\nfirst\n\n\nsecond\nthird");
    EXPECT_EQ(OperationLog::tailLines(path), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(OperationLog::tailLines(path, 2), (std::vector<std::string>{"second", "third"}));
    writeFileBytes(path, "");
    EXPECT_TRUE(OperationLog::tailLines(path).empty());

    // A line that ends exactly where a chunk starts.
    const std::string head(OperationLog::tailChunkBytes * 2 - 1, 'h');
    const std::string last(OperationLog::tailChunkBytes - 1, 't');
    writeFileBytes(path, "x\n" + head + "\n" + last + "\n");
    EXPECT_EQ(OperationLog::tailLines(path, 1), std::vector<std::string>{last});
    EXPECT_EQ(OperationLog::tailLines(path, 2), (std::vector<std::string>{head, last}));
}

}  // namespace
}  // namespace vantrel
