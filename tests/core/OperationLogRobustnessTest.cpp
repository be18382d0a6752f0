// The operation log under damage and contention: a line cut short by a crash, bytes that are not
// UTF-8, a folder the user may not write to, and two processes appending to one file at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/Log.hpp"
#include "core/OperationLog.hpp"
#include "support/OperationLogFixture.hpp"
#include "support/ParallelChildren.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::sampleLogEntry;
using test::splitLines;
using test::writeFileBytes;

class OperationLogRobustnessTest : public ::testing::Test {
protected:
    test::TemporaryFolder folder{"oplog-robust"};
    std::string logPath = folder / "operations.log";
};

TEST_F(OperationLogRobustnessTest, ALineCutShortByACrashIsReportedAndTheNextEntryStartsOnItsOwnLine) {
    {
        OperationLog log(logPath, true);
        for (int n = 1; n <= 3; ++n) log.append(sampleLogEntry(n));
    }
    // The process died while writing the third line.
    const std::string whole = readFileBytes(logPath);
    writeFileBytes(logPath, whole.substr(0, whole.size() - 40));

    OperationLog restarted(logPath, true);
    EXPECT_EQ(restarted.verifyChain(), (OperationLog::ChainStatus{1, 1, 3, false}));
    EXPECT_EQ(restarted.recent(10).size(), 2u);
    restarted.append(sampleLogEntry(4));
    restarted.flush();

    const auto lines = splitLines(readFileBytes(logPath));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(OperationLog::decodeLine(lines[2]).has_value());
    const auto fourth = OperationLog::decodeLine(lines[3]);
    ASSERT_TRUE(fourth.has_value());
    EXPECT_EQ(fourth->path, sampleLogEntry(4).path);
    // It chains to the damaged line as it now stands, so the damage stays visible at line 3.
    EXPECT_EQ(fourth->prevHash, OperationLog::hash(lines[2]));
    EXPECT_EQ(restarted.verifyChain().firstBrokenLine, 3);

    ASSERT_TRUE(restarted.exportLog(folder / "out.jsonl", OperationLog::ExportFormat::jsonl));
    EXPECT_EQ(splitLines(readFileBytes(folder / "out.jsonl")).size(), 3u);
}

TEST_F(OperationLogRobustnessTest, APathThatIsNotUTF8IsLoggedReadablyAndKeepsItsBytes) {
    OperationLog log(logPath, true);
    auto entry = sampleLogEntry(1);
    entry.path = "/Users/sam/Downloads/r\xE9sum\xE9.pdf";  // Latin-1 bytes, as old archives leave them
    entry.trashedPath = "/Users/sam/.Trash/\xFF\xFE";
    log.append(entry);
    log.append(sampleLogEntry(2));
    log.flush();

    const auto lines = splitLines(readFileBytes(logPath));
    ASSERT_EQ(lines.size(), 2u);
    const auto decoded = OperationLog::decodeLine(lines[0]);
    ASSERT_TRUE(decoded.has_value());
    // Shown with U+FFFD, and read back with the exact bytes, so the item can be found again.
    EXPECT_NE(lines[0].find("\"path\":\"/Users/sam/Downloads/r\xEF\xBF\xBDsum\xEF\xBF\xBD.pdf\""), std::string::npos);
    EXPECT_EQ(decoded->path, entry.path);
    EXPECT_EQ(decoded->trashedPath, entry.trashedPath);
    EXPECT_EQ(log.verifyChain(), (OperationLog::ChainStatus{1, 1, std::nullopt, false}));
    // The line is valid UTF-8 for any other reader: the standard tools agree with the chain.
    const auto check = test::checkChainWithStandardTools(logPath);
    EXPECT_EQ(check.output, "lines=2 mismatches=0 last=" + OperationLog::hash(lines[1]));
}

TEST_F(OperationLogRobustnessTest, AnUnwritableLogFolderLosesTheEntryWithAnAppErrorAndNeverCrashes) {
    test::TreeBuilder tree(folder.path());
    const std::string locked = tree.folder("locked", 0755);  // owned by root: nobody may not write here
    const std::string path = locked + "/Logs/Vantrel/operations.log";
    const auto result = test::runUnprivileged([&] {
        ScopedLogCapture capture;
        std::string report;
        {
            OperationLog log(path, true);
            log.append(sampleLogEntry(1));
            log.append(sampleLogEntry(2));
            log.flush();
            report += "verify=" + std::to_string(log.verifyChain().isIntact());
            report += " totals=" + std::to_string(log.totals().operations);
        }
        const auto errors = capture.sink().matching("app", "operation log write failed: ");
        report += " errors=" + std::to_string(errors.size());
        for (const auto& e : errors) report += " level=" + std::to_string(static_cast<int>(e.level)) + " [" + e.redacted() + "]";
        return report;
    });
    ASSERT_TRUE(result.completed) << result.output;
    if (test::runningAsRoot()) {
        EXPECT_NE(result.userID, 0u);
    }
    EXPECT_TRUE(result.output.starts_with("verify=1 totals=0 errors=2 level=" +
                                          std::to_string(static_cast<int>(LogLevel::error)) +
                                          " [operation log write failed: "))
        << result.output;
    EXPECT_FALSE(fs::exists(locked + "/Logs"));
}

TEST_F(OperationLogRobustnessTest, TwoProcessesAppendingAtOnceNeverMixTheirLines) {
    // Lines longer than a pipe buffer, so only single O_APPEND writes keep them whole.
    constexpr int perWriter = 300;
    const auto writer = [&](std::string name) {
        return [this, name] {
            OperationLog log(logPath, true);
            for (int i = 0; i < perWriter; ++i) {
                auto entry = sampleLogEntry(i);
                entry.action = name;
                entry.detail = std::string(6000, name.back());
                log.append(entry);
            }
            log.flush();
            return std::string("ok");
        };
    };
    const auto outcomes = test::runInParallelChildren({writer("writerA"), writer("writerB")});
    for (const auto& o : outcomes) ASSERT_TRUE(o.completed && o.output == "ok") << o.output;

    const auto lines = splitLines(readFileBytes(logPath));
    ASSERT_EQ(lines.size(), 2u * perWriter);
    std::map<std::string, std::vector<size_t>> linesOf;
    std::vector<OperationLog::Entry> entries;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto entry = OperationLog::decodeLine(lines[i]);
        ASSERT_TRUE(entry.has_value()) << "line " << i + 1 << " is not whole";
        linesOf[entry->action].push_back(i);
        entries.push_back(std::move(*entry));
    }
    ASSERT_EQ(linesOf.size(), 2u);
    // Each process keeps chaining to its own last line and does not notice the other: every line
    // after a writer's first carries the hash of that writer's previous line, in the order written.
    for (const auto& [name, indexes] : linesOf) {
        ASSERT_EQ(indexes.size(), static_cast<size_t>(perWriter)) << name;
        for (size_t k = 0; k < indexes.size(); ++k) {
            const auto& entry = entries[indexes[k]];
            EXPECT_EQ(entry.path, sampleLogEntry(static_cast<int>(k)).path) << name;
            if (k == 0) {
                // The first line chains to whatever line was last when the writer first looked.
                if (entry.prevHash) {
                    bool found = false;
                    for (size_t j = 0; j < indexes[0]; ++j) found = found || OperationLog::hash(lines[j]) == *entry.prevHash;
                    EXPECT_TRUE(found) << name;
                }
            } else {
                EXPECT_EQ(entry.prevHash, OperationLog::hash(lines[indexes[k - 1]])) << name << " line " << k;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel
