/*
 * Tests the Log channels through ScopedLogCapture, which installs a capturing sink for its
 * lifetime and restores the previous one afterwards. A message is a list of pieces made with
 * Log::pub or Log::priv. A captured record keeps subsystem, category and level. It renders either
 * in full or with each private piece replaced by "<private>".
 */
#include "core/Log.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(LogChannels, EachWritesUnderTheSubsystemWithItsOwnCategory) {
    ScopedLogCapture capture;
    // Paired by index with categories below; all five are expected to write under the same
    // subsystem.
    const Log::Channel* channels[] = {&Log::deletion, &Log::scan, &Log::process, &Log::app, &Log::audit};
    const char* categories[] = {"deletion", "scan", "process", "app", "audit"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(channels[i]->category(), categories[i]);
        // Each record's full text is the concatenation of its pieces.
        channels[i]->notice({Log::pub("hello from "), Log::pub(categories[i])});
    }
    const auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(records[i].subsystem, "com.quillmere.Vantrel");
        EXPECT_EQ(records[i].category, categories[i]);
        EXPECT_EQ(records[i].level, LogLevel::notice);
        EXPECT_EQ(records[i].full(), std::string("hello from ") + categories[i]);
    }
}

TEST(LogChannels, PrivateValuesAreRedactedAndPublicOnesKept) {
    ScopedLogCapture capture;
    Log::deletion.error({Log::pub("Move to Trash failed for "), Log::priv("/Users/ann/secret.txt"),
                         Log::pub(": "), Log::pub("Permission denied")});
    Log::audit.info({Log::pub("appended "), Log::pub("3"), Log::pub(" entries")});
    const auto deletion = capture.sink().matching("deletion", "secret");
    ASSERT_EQ(deletion.size(), 1u);
    // Only the private piece is replaced, and the public pieces around it stay as written.
    EXPECT_EQ(deletion[0].redacted(), "Move to Trash failed for <private>: Permission denied");
    EXPECT_EQ(deletion[0].full(), "Move to Trash failed for /Users/ann/secret.txt: Permission denied");
    EXPECT_EQ(deletion[0].level, LogLevel::error);
    const auto audit = capture.sink().matching("audit");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].redacted(), "appended 3 entries");
    // Nothing was written to scan, so filtering by that category returns an empty list.
    EXPECT_TRUE(capture.sink().matching("scan").empty());
}

// The capture's sink is compared by identity with logSink(): a different one inside the scope, the
// saved one again after the capture is destroyed.
TEST(LogChannels, CaptureRestoresThePreviousSink) {
    auto before = logSink();
    {
        ScopedLogCapture capture;
        EXPECT_NE(logSink(), before);
        Log::scan.info({Log::pub("inside")});
        EXPECT_EQ(capture.sink().records().size(), 1u);
    }
    EXPECT_EQ(logSink(), before);
}

}  // namespace
}  // namespace vantrel
