// The operation log under damage and contention: a line cut short by a crash, bytes that are not
// UTF-8, a folder the user may not write to, and two processes appending to one file at once.
#include <gtest/gtest.h>

#include <algorithm>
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

// Two processes writing one log at once (two cleanups started together): each line whole, and one
// chain through every line of every file, rotation included, so `log verify` stays intact.
TEST_F(OperationLogRobustnessTest, TwoProcessesAppendingAtOnceKeepOneUnbrokenChain) {
    constexpr int perWriter = 300;
    const struct {
        const char* name;
        int64_t maxFileBytes;
        int batch;  // entries queued before each flush
    } cases[] = {
        {"one file, every entry written on its own", OperationLog::defaultMaxFileBytes, 1},
        {"one file, batches", OperationLog::defaultMaxFileBytes, 25},
        {"rotating every few lines", 40'000, 7},
    };
    int caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logPath = folder / ("case-" + std::to_string(++caseNumber) + "/operations.log");
        // Lines longer than a pipe buffer, so only single O_APPEND writes keep them whole.
        const auto writer = [&](std::string name) {
            return [&c, logPath, name] {
                OperationLog log(logPath, true, false, c.maxFileBytes);
                for (int i = 0; i < perWriter; ++i) {
                    auto entry = sampleLogEntry(i);
                    entry.action = name;
                    entry.detail = std::string(6000, name.back());
                    log.append(entry);
                    if ((i + 1) % c.batch == 0) log.flush();
                }
                log.flush();
                return std::string("ok");
            };
        };
        const auto outcomes = test::runInParallelChildren({writer("writerA"), writer("writerB")});
        for (const auto& o : outcomes) ASSERT_TRUE(o.completed && o.output == "ok") << o.output;

        // Every file, oldest first, found by name, not through the log.
        std::vector<std::pair<int, std::string>> rotated;
        for (const auto& item : fs::directory_iterator(fs::path(logPath).parent_path())) {
            const std::string name = item.path().filename().string();
            if (name.starts_with("operations.") && name.ends_with(".log") && name != "operations.log")
                rotated.emplace_back(std::stoi(name.substr(11)), item.path().string());
        }
        std::sort(rotated.rbegin(), rotated.rend());
        std::vector<std::string> lines;
        for (const auto& [n, file] : rotated)
            for (auto& line : splitLines(readFileBytes(file))) lines.push_back(std::move(line));
        for (auto& line : splitLines(readFileBytes(logPath))) lines.push_back(std::move(line));
        if (c.maxFileBytes < OperationLog::defaultMaxFileBytes) EXPECT_GT(rotated.size(), 5u);

        ASSERT_EQ(lines.size(), 2u * perWriter);
        std::map<std::string, std::vector<std::string>> pathsOf;
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto entry = OperationLog::decodeLine(lines[i]);
            ASSERT_TRUE(entry.has_value()) << "line " << i + 1 << " is not whole";
            pathsOf[entry->action].push_back(entry->path);
            // One chain: every line names the line before it, whoever wrote either.
            const auto expected = i == 0 ? std::nullopt : std::optional<std::string>(OperationLog::hash(lines[i - 1]));
            ASSERT_EQ(entry->prevHash, expected) << "line " << i + 1;
        }
        // Each writer's lines in the order it appended them.
        for (const auto& [name, paths] : pathsOf) {
            ASSERT_EQ(paths.size(), static_cast<size_t>(perWriter)) << name;
            for (int k = 0; k < perWriter; ++k) EXPECT_EQ(paths[static_cast<size_t>(k)], sampleLogEntry(k).path) << name;
        }
        OperationLog reader(logPath, false, false, c.maxFileBytes);
        EXPECT_TRUE(reader.verifyChain().isIntact());
        EXPECT_EQ(reader.totals().operations, 2 * perWriter);
        EXPECT_EQ(reader.totals().lastHash, OperationLog::hash(lines.back()));
    }
}

}  // namespace
}  // namespace vantrel
