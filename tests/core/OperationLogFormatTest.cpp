// The operation log's byte formats: one JSON line per entry, its strict reading, timestamps, the
// totals file, the CSV field guard and the digest.
#include <gtest/gtest.h>

#include <chrono>

#include "core/OperationLog.hpp"

namespace vantrel {
namespace {

using Entry = OperationLog::Entry;
using namespace std::chrono_literals;

// Parses an ISO text into a timestamp and records a test failure if it does not parse; in that
// case it returns the zero timestamp, so the test goes on with a visible failure instead of
// throwing.
OperationLog::Timestamp at(std::string_view iso) {
    auto t = OperationLog::parseTimestamp(iso);
    EXPECT_TRUE(t.has_value()) << iso;
    return t.value_or(OperationLog::Timestamp{});
}

// Every field is set here except detail and prevHash, so later tests can add just the optional
// keys they need, or break one member of a known-good line.
Entry documentedExample() {
    Entry e;
    e.action = "clean";
    e.dryRun = false;
    e.mode = OperationLog::Mode::trash;
    e.outcome = OperationLog::Outcome::success;
    e.path = "/Users/sam/Library/Caches/com.example.viewer";
    e.sessionID = Uuid::parse("6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B");
    e.sizeBytes = 52428800;
    e.timestamp = at("2025-03-14T09:26:53Z");
    e.trashedFileNumber = 12345678;
    e.trashedPath = "/Users/sam/.Trash/com.example.viewer";
    return e;
}

// Keys come out in ascending byte order with no whitespace between tokens, so the same entry
// always gives the same bytes, and the chain digest of a line can be recomputed from the line
// alone.
TEST(OperationLogLine, EncodesTheDocumentedFirstLineByteForByte) {
    EXPECT_EQ(OperationLog::encodeLine(documentedExample()).value(),
              R"({"action":"clean","dryRun":false,"mode":"trash","outcome":"success",)"
              R"("path":"/Users/sam/Library/Caches/com.example.viewer","sessionID":"6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B",)"
              R"("sizeBytes":52428800,"timestamp":"2025-03-14T09:26:53Z","trashedFileNumber":12345678,)"
              R"("trashedPath":"/Users/sam/.Trash/com.example.viewer"})");
}

// Each optional key is placed at its sorted position rather than appended at the end, so detail
// sits between action and dryRun, and prevHash between path and sessionID.
TEST(OperationLogLine, PlacesEveryOptionalKeyInAscendingOrderAndOmitsAbsentOnes) {
    Entry e = documentedExample();
    e.detail = "why";
    e.prevHash = std::string(64, 'a');
    e.mode = OperationLog::Mode::permanent;
    e.outcome = OperationLog::Outcome::dryRun;
    e.dryRun = true;
    e.sizeBytes = -5;
    // The largest unsigned value must be written as a full decimal integer, not cut down to the
    // signed range.
    e.trashedFileNumber = UINT64_MAX;
    EXPECT_EQ(OperationLog::encodeLine(e).value(),
              R"({"action":"clean","detail":"why","dryRun":true,"mode":"permanent","outcome":"dryRun",)"
              R"("path":"/Users/sam/Library/Caches/com.example.viewer","prevHash":")" + std::string(64, 'a') +
                  R"(","sessionID":"6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B","sizeBytes":-5,)"
                  R"("timestamp":"2025-03-14T09:26:53Z","trashedFileNumber":18446744073709551615,)"
                  R"("trashedPath":"/Users/sam/.Trash/com.example.viewer"})");

    // Only action and timestamp are set here, yet action, dryRun, mode, outcome, path, sizeBytes
    // and timestamp are still written with their defaults, while sessionID and the trashed fields
    // are left out.
    Entry bare;
    bare.action = "optimize.saved_state";
    bare.timestamp = at("2025-01-02T03:04:05Z");
    EXPECT_EQ(OperationLog::encodeLine(bare).value(),
              R"({"action":"optimize.saved_state","dryRun":false,"mode":"trash","outcome":"success","path":"",)"
              R"("sizeBytes":0,"timestamp":"2025-01-02T03:04:05Z"})");
}

TEST(OperationLogLine, EscapesStringsAsJSONRequiresButLeavesSlashesAndNonASCIIAlone) {
    struct Case {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"/a/b c", R"("/a/b c")"},
        {"quote\" back\\slash", R"("quote\" back\\slash")"},
        {"tab\tnl\ncr\rbs\bff\f", R"("tab\tnl\ncr\rbs\bff\f")"},
        {std::string("nul\x01\x1f", 5) + std::string(1, '\0'), R"("nul\u0001\u001f\u0000")"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x81", "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x81\""},
        {"del\x7f", "\"del\x7f\""},
        // Ill-formed UTF-8 (a path on Linux may hold any bytes) becomes U+FFFD, one per maximal bad part.
        {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"x\xE2\x80", "\"x\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    // This entry has no sessionID, so the path value ends either at pathBytes, which is present
    // only for bytes that are not UTF-8, or else directly at sizeBytes.
    for (const auto& c : cases) {
        Entry e;
        e.action = "a";
        e.timestamp = at("2025-01-01T00:00:00Z");
        e.path = c.text;
        const std::string line = OperationLog::encodeLine(e).value();
        // Seven is the length of the quoted key plus its colon, so start points at the opening
        // quote of the value.
        const auto start = line.find("\"path\":") + 7;
        auto end = line.find(",\"pathBytes\"");
        if (end == std::string::npos) end = line.find(",\"sizeBytes\"");
        EXPECT_EQ(line.substr(start, end - start), c.encoded) << c.text;
        // Whatever went in, the line reads back with exactly those bytes.
        const auto decoded = OperationLog::decodeLine(line);
        ASSERT_TRUE(decoded.has_value()) << line;
        EXPECT_EQ(decoded->path, c.text) << line;
    }
}

// A path that is not valid UTF-8 gets a second key holding its raw bytes, with each bad byte and
// each literal percent sign written as %XX, while valid multi-byte text stays as it is.
TEST(OperationLogLine, PathsThatAreNotUTF8KeepTheirExactBytesInASecondForm) {
    const struct {
        std::string path;
        std::string pathBytes;  // empty: the key is left out
    } cases[] = {
        {"/home/u/caf\xE9.txt", "/home/u/caf%E9.txt"},
        {"/home/u/100%/caf\xE9", "/home/u/100%25/caf%E9"},
        {"/home/u/\xC3\xA9t\xE9", "/home/u/\xC3\xA9t%E9"},  // the readable part stays readable
        {"/x/\xE2\x80/\xFF\xFE", "/x/%E2%80/%FF%FE"},
        {"/home/u/100%", ""},
        {"/home/u/caf\xC3\xA9", ""},
    };
    for (const auto& c : cases) {
        Entry e = documentedExample();
        e.path = c.path;
        // This drops the first eight bytes of the path, so for the /home/u/ cases the trash name
        // keeps the remainder; trashedPath gets its own bytes key by the same rule.
        e.trashedPath = "/home/u/.local/share/Trash/files/" + c.path.substr(8);
        const std::string line = OperationLog::encodeLine(e).value();
        // This checks that the exact expected value appears when one is expected; the next check
        // makes sure the key is missing entirely when none is expected.
        EXPECT_EQ(line.find("\"pathBytes\":\"" + c.pathBytes + "\"") != std::string::npos, !c.pathBytes.empty())
            << line;
        EXPECT_EQ(line.find("pathBytes") != std::string::npos, !c.pathBytes.empty()) << line;
        const auto decoded = OperationLog::decodeLine(line);
        ASSERT_TRUE(decoded.has_value()) << line;
        EXPECT_EQ(decoded->path, c.path);
        EXPECT_EQ(decoded->trashedPath, e.trashedPath);
        // Decoding and then encoding again must give the same bytes, so pathBytes has to be
        // derived again from the decoded path and not kept as a separate stored value.
        EXPECT_EQ(OperationLog::encodeLine(*decoded).value(), line) << "the line is written again byte for byte";
    }

    Entry e = documentedExample();
    e.path = "/u/caf\xE9";
    e.trashedPath = "/u/.Trash/caf\xE9";
    const std::string good = OperationLog::encodeLine(e).value();
    // The shown path carries U+FFFD where the bad byte was, and pathBytes follows it straight
    // away; trashedPathBytes is the last member, right before the closing brace.
    EXPECT_NE(good.find("\"path\":\"/u/caf\xEF\xBF\xBD\",\"pathBytes\":\"/u/caf%E9\""), std::string::npos) << good;
    EXPECT_NE(good.find("\"trashedPath\":\"/u/.Trash/caf\xEF\xBF\xBD\",\"trashedPathBytes\":\"/u/.Trash/caf%E9\"}"),
              std::string::npos)
        << good;
    // Copies the good line and swaps the first match of from for to, failing the test if from is
    // not there.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = good;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // Each line below must be rejected: pathBytes has to decode to bytes whose readable form is
    // the shown path, has to use two hex digits per escape, has to be a string and has to appear
    // once, and a bytes key is rejected when its readable partner is missing.
    const std::string bad[] = {
        replaced("\"pathBytes\":\"/u/caf%E9\"", "\"pathBytes\":\"/v/caf%E9\""),   // another path
        replaced("\"pathBytes\":\"/u/caf%E9\"", "\"pathBytes\":\"/u/caf%C3%A9\""),  // shows as another text
        replaced("\"pathBytes\":\"/u/caf%E9\"", "\"pathBytes\":\"/u/caf%G9\""),
        replaced("\"pathBytes\":\"/u/caf%E9\"", "\"pathBytes\":\"/u/caf%E\""),
        replaced("\"pathBytes\":\"/u/caf%E9\"", "\"pathBytes\":7"),
        replaced("\"pathBytes\":\"/u/caf%E9\"", "\"pathBytes\":\"/u/caf%E9\",\"pathBytes\":\"/u/caf%E9\""),
        replaced("\"trashedPathBytes\":\"/u/.Trash/caf%E9\"", "\"trashedPathBytes\":\"/u/.Trash/x%E9\""),
        replaced("\"trashedPath\":\"/u/.Trash/caf\xEF\xBF\xBD\",", ""),
    };
    for (const auto& line : bad) EXPECT_FALSE(OperationLog::decodeLine(line).has_value()) << line;
    // Lower-case digits are read as well, whoever wrote them.
    const auto lower = OperationLog::decodeLine(replaced("/u/caf%E9\"", "/u/caf%e9\""));
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->path, "/u/caf\xE9");
}

// INT64_MIN and a detail text holding a newline, quotes, a backslash and multi-byte UTF-8 must all
// survive encoding and decoding unchanged, with the whole entry comparing equal.
TEST(OperationLogLine, RoundTripsEveryField) {
    Entry e = documentedExample();
    e.detail = "Line one\nline \"two\" \\ \xE2\x9C\x93";
    e.prevHash = OperationLog::hash("previous");
    e.outcome = OperationLog::Outcome::skipped;
    e.mode = OperationLog::Mode::permanent;
    e.sizeBytes = INT64_MIN;
    const auto decoded = OperationLog::decodeLine(OperationLog::encodeLine(e).value());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, e);
}

TEST(OperationLogLine, TimestampsAreWholeSecondsInUTC) {
    // Fractions are dropped, so 999 ms past a second still prints that second.
    EXPECT_EQ(OperationLog::formatTimestamp(at("2025-03-14T09:26:53Z") + 999ms).value(), "2025-03-14T09:26:53Z");
    EXPECT_EQ(OperationLog::formatTimestamp(OperationLog::Timestamp{}).value(), "1970-01-01T00:00:00Z");
    // Before 1970 the second is still the one that contains the instant.
    EXPECT_EQ(OperationLog::formatTimestamp(OperationLog::Timestamp{} - 1ms).value(), "1969-12-31T23:59:59Z");
    EXPECT_EQ(OperationLog::formatTimestamp(at("2024-02-29T23:59:59Z")).value(), "2024-02-29T23:59:59Z");

    // Only the exact form with uppercase T and Z, zero-padded fields, a real calendar day and
    // second values 0 to 59 parses; fractions, offsets, spaces, a sign, stray letters and empty
    // text all fail, and so does the last value in this list.
    for (std::string_view bad : {"2025-03-14T09:26:53", "2025-03-14T09:26:53.000Z", "2025-03-14T09:26:53+00:00",
                                 "2025-03-14t09:26:53Z", "2025-03-14T09:26:53z", "2025-03-14 09:26:53Z",
                                 "2025-3-14T09:26:53Z", "2025-02-30T09:26:53Z", "2025-13-01T00:00:00Z",
                                 "2025-03-14T24:00:00Z", "2025-03-14T09:60:00Z", "2025-03-14T09:26:60Z",
                                 "+025-03-14T09:26:53Z", "2025-03-14T09:2a:53Z", "", "9999-12-31T23:59:59Z"})
        EXPECT_FALSE(OperationLog::parseTimestamp(bad).has_value()) << bad;
}

// The id is whole seconds, a dot, one tenths digit, then action and path joined by hyphens; adding
// 500 ms changes .0 to .5.
TEST(OperationLogLine, EntryIDIsSecondsSince1970ThenActionThenPath) {
    Entry e;
    e.timestamp = at("2025-03-14T09:26:53Z");
    e.action = "clean";
    e.path = "/a/b";
    EXPECT_EQ(e.id(), "1741944413.0-clean-/a/b");
    e.timestamp += 500ms;
    EXPECT_EQ(e.id(), "1741944413.5-clean-/a/b");
}

// Each case is the example line with one change; the change must make it undecodable.
TEST(OperationLogLine, RejectsMissingMistypedOrUnknownValues) {
    // The example line must decode first, so each rejection below is caused only by its single
    // change.
    const std::string good = OperationLog::encodeLine(documentedExample()).value();
    ASSERT_TRUE(OperationLog::decodeLine(good).has_value());
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = good;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // Rejected here: a missing required key, a wrong JSON type, enum text in another case, numbers
    // with a fraction, an exponent or leading zeros, values one past the signed or unsigned 64-bit
    // range, a negative file number, a bracketed UUID, trailing data, a cut-off line, raw invalid
    // UTF-8, an unknown escape, a lone surrogate and a raw tab inside a string.
    const std::string bad[] = {
        replaced(R"("action":"clean",)", ""),
        replaced(R"("dryRun":false,)", ""),
        replaced(R"("mode":"trash",)", ""),
        replaced(R"("outcome":"success",)", ""),
        replaced(R"("path":"/Users/sam/Library/Caches/com.example.viewer",)", ""),
        replaced(R"("sizeBytes":52428800,)", ""),
        replaced(R"(,"timestamp":"2025-03-14T09:26:53Z")", ""),
        replaced(R"("action":"clean")", R"("action":7)"),
        replaced(R"("action":"clean")", R"("action":null)"),
        replaced(R"("dryRun":false)", R"("dryRun":0)"),
        replaced(R"("dryRun":false)", R"("dryRun":"false")"),
        replaced(R"("mode":"trash")", R"("mode":"Trash")"),
        replaced(R"("mode":"trash")", R"("mode":"recycle")"),
        replaced(R"("outcome":"success")", R"("outcome":"succeeded")"),
        replaced(R"("sizeBytes":52428800)", R"("sizeBytes":52428800.0)"),
        replaced(R"("sizeBytes":52428800)", R"("sizeBytes":5e7)"),
        replaced(R"("sizeBytes":52428800)", R"("sizeBytes":"52428800")"),
        replaced(R"("sizeBytes":52428800)", R"("sizeBytes":9223372036854775808)"),
        replaced(R"("sizeBytes":52428800)", R"("sizeBytes":-0052)"),
        replaced(R"("timestamp":"2025-03-14T09:26:53Z")", R"("timestamp":"2025-03-14T09:26:53.5Z")"),
        replaced(R"("timestamp":"2025-03-14T09:26:53Z")", R"("timestamp":1741944413)"),
        replaced(R"("trashedFileNumber":12345678)", R"("trashedFileNumber":-1)"),
        replaced(R"("trashedFileNumber":12345678)", R"("trashedFileNumber":18446744073709551616)"),
        replaced(R"("trashedPath":"/Users/sam/.Trash/com.example.viewer")", R"("trashedPath":["x"])"),
        replaced(R"("sessionID":"6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B")", R"("sessionID":"not-a-uuid")"),
        replaced(R"("sessionID":"6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B")", R"("sessionID":"{6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B}")"),
        // A repeated member would show two readers two different entries.
        replaced(R"("action":"clean")", R"("action":"clean","action":"other")"),
        // Not JSON, or more than one value.
        good + "x",
        good + "{}",
        good.substr(0, good.size() - 1),
        replaced(R"("path":")", R"("path" ")"),
        replaced("/Users/sam", "/Users/s\xFF" "m"),
        replaced("/Users/sam", "/Users/s\\x41m"),
        replaced("/Users/sam", "/Users/s\\ud800m"),
        replaced("/Users/sam", "/Users/s\\udc00m"),
        replaced("/Users/sam", "/Users/s\tm"),
        "",
        "[]",
        "{}",
        "note: cleaned up by hand",
    };
    for (const auto& line : bad) EXPECT_FALSE(OperationLog::decodeLine(line).has_value()) << line;
}

TEST(OperationLogLine, AcceptsWhatAStandardWriterMayProduce) {
    const std::string good = OperationLog::encodeLine(documentedExample()).value();
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = good;
        return s.replace(s.find(from), from.size(), to);
    };
    const std::string accepted[] = {
        // Whitespace between tokens, other key orders, escaped slashes, unicode escapes.
        " { \"action\" : \"clean\" , \"dryRun\" : false , \"mode\" : \"trash\" , \"outcome\" : \"success\" , "
        "\"path\" : \"\\/Users\\/sam\\/Library\\/Caches\\/com.example.viewer\" , \"sizeBytes\" : 52428800 , "
        "\"timestamp\" : \"2025-03-14T09:26:53Z\" , \"sessionID\" : \"6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B\" , "
        "\"trashedFileNumber\" : 12345678 , \"trashedPath\" : \"\\u002FUsers/sam/.Trash/com.example.viewer\" } ",
        // Null optionals read as absent; lower-case identifiers are identifiers too.
        replaced(R"("trashedFileNumber":12345678,"trashedPath":"/Users/sam/.Trash/com.example.viewer")",
                 R"("detail":null,"prevHash":null,"trashedFileNumber":12345678,"trashedPath":"/Users/sam/.Trash/com.example.viewer")"),
        replaced("6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B", "6f1c2a0e-3b4d-4e5f-8a9b-0c1d2e3f4a5b"),
        // Members a later version may add are ignored, whatever their shape.
        replaced(R"("action":"clean",)", R"("action":"clean","zNew":{"a":[1,2.5e3,{"b":null}],"c":"\u00e9"},"aNew":[],)"),
    };
    for (const auto& line : accepted) {
        const auto decoded = OperationLog::decodeLine(line);
        ASSERT_TRUE(decoded.has_value()) << line;
        EXPECT_EQ(decoded->path, "/Users/sam/Library/Caches/com.example.viewer");
        // The session ID is written in upper case whatever case it was read in.
        EXPECT_EQ(decoded->sessionID->string(), "6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B");
        EXPECT_EQ(decoded->trashedPath, "/Users/sam/.Trash/com.example.viewer");
        EXPECT_FALSE(decoded->detail.has_value());
        EXPECT_FALSE(decoded->prevHash.has_value());
    }
    // The escapes decode to the characters they stand for.
    const auto escaped = OperationLog::decodeLine(replaced("/Users/sam", R"(/Users/\u00e9\ud83d\udcc1\n)"));
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->path, "/Users/\xC3\xA9\xF0\x9F\x93\x81\n/Library/Caches/com.example.viewer");
}

// good.substr(1) drops the opening brace, so the unknown member x is placed first and the real
// members follow it.
TEST(OperationLogLine, DeepNestingInAnUnknownMemberNeitherCrashesNorDecodesWhenUnbalanced) {
    const std::string good = OperationLog::encodeLine(documentedExample()).value();
    const std::string deep(200000, '[');
    // The 200000 brackets are never closed, so the rest of the line sits inside the array and the
    // line must be rejected without crashing.
    EXPECT_FALSE(OperationLog::decodeLine("{\"x\":" + deep + good.substr(1)).has_value());
    const std::string balanced = std::string(100000, '[') + std::string(100000, ']');
    // A 100000-deep array that does close is skipped as an unknown member, and the entry after it
    // still decodes.
    EXPECT_TRUE(OperationLog::decodeLine("{\"x\":" + balanced + "," + good.substr(1)).has_value());
}

// The three expected values are fixed SHA-256 digests of the empty input, of abc and of a million
// a bytes, written in lowercase hex.
TEST(OperationLogHash, IsLowerCaseHexSHA256) {
    EXPECT_EQ(OperationLog::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(OperationLog::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(OperationLog::hash(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A field holding a comma, quote, CR, LF or apostrophe is wrapped in quotes, with inner quotes
// doubled; a field starting with =, +, -, @, tab or CR also gets an apostrophe in front; an =
// later in the field, non-ASCII bytes and the empty field stay unchanged.
TEST(OperationLogCSV, GuardsFormulasAndQuotesSeparators) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"/a,b/c", "\"/a,b/c\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"O'Brien", "\"O'Brien\""},
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"-rf", "\"'-rf\""},
        {"@cmd", "\"'@cmd\""},
        {"\tindent", "\"'\tindent\""},
        {"\rstart", "\"'\rstart\""},
        {"=\"x\",1", "\"'=\"\"x\"\",1\""},
        {"a=b", "a=b"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(OperationLog::csvEscape(text), escaped) << text;
}

TEST(OperationLogTotals, ReadsTheCurrentAndTheOlderAccounting) {
    struct Case {
        std::string text;
        std::optional<OperationLog::Totals> expected;
    };
    // The fields are freed, trashed, legacy processed, operations, last hash and then accounting
    // version; decoding always yields version 2 here.
    const auto totals = [](int64_t freed, int64_t trashed, int64_t legacy, int64_t ops, std::optional<std::string> last) {
        return OperationLog::Totals{freed, trashed, legacy, ops, std::move(last), 2};
    };
    // Without accountingVersion, or with version 1, the old freedBytes total moves into
    // legacyProcessedBytes, because those bytes were not split between trash and permanent
    // removal.
    const Case cases[] = {
        {R"({"freedBytes":1000,"operations":3})", totals(0, 0, 1000, 3, std::nullopt)},
        {R"({"freedBytes":1000,"operations":3,"lastHash":"ab","accountingVersion":1})", totals(0, 0, 1000, 3, "ab")},
        {R"({"operations":3})", totals(0, 0, 0, 3, std::nullopt)},
        {R"({"accountingVersion":2,"freedBytes":10,"trashedBytes":20,"legacyProcessedBytes":30,"operations":4,"lastHash":"cd"})",
         totals(10, 20, 30, 4, "cd")},
        {R"({"accountingVersion":2,"operations":4})", totals(0, 0, 0, 4, std::nullopt)},
        {R"({"accountingVersion":2,"operations":4,"unknown":[1]})", totals(0, 0, 0, 4, std::nullopt)},
        // Unreadable: no operations, wrong types, not JSON.
        {R"({"freedBytes":1000})", std::nullopt},
        {R"({"operations":"3"})", std::nullopt},
        {R"({"operations":3.5})", std::nullopt},
        {R"({"operations":3,"lastHash":5})", std::nullopt},
        {R"({"operations":3,"freedBytes":"x"})", std::nullopt},
        {R"({"operations":3,"accountingVersion":2,"trashedBytes":true})", std::nullopt},
        {R"({"operations":18446744073709551615})", std::nullopt},
        {"[1]", std::nullopt},
        {"{", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(OperationLog::decodeTotals(c.text), c.expected) << c.text;

    const auto written = totals(1, 2, 3, 4, OperationLog::hash("x"));
    // The encoded form uses sorted keys and leaves lastHash out when there is none, as the next
    // check shows.
    EXPECT_EQ(OperationLog::decodeTotals(OperationLog::encodeTotals(written)), written);
    EXPECT_EQ(OperationLog::encodeTotals(totals(1, 2, 3, 4, std::nullopt)),
              R"({"accountingVersion":2,"freedBytes":1,"legacyProcessedBytes":3,"operations":4,"trashedBytes":2})");
}

// Every recorded entry adds one operation, nine here, but bytes are added only for a successful,
// non-dry-run, positive-size entry with a path and an action other than putBack; trash mode adds
// to trashedBytes and permanent mode to freedBytes, giving 100 and 40.
TEST(OperationLogTotals, OnlySuccessfulRealRemovalsOfAFileAddBytes) {
    const auto entry = [](OperationLog::Outcome outcome, bool dryRun, std::string path, std::string action,
                          OperationLog::Mode mode, int64_t size) {
        Entry e;
        e.outcome = outcome;
        e.dryRun = dryRun;
        e.path = std::move(path);
        e.action = std::move(action);
        e.mode = mode;
        e.sizeBytes = size;
        return e;
    };
    using O = OperationLog::Outcome;
    using M = OperationLog::Mode;
    OperationLog::Totals t;
    t.record(entry(O::success, false, "/a", "clean", M::trash, 100));        // trashed 100
    t.record(entry(O::success, false, "/b", "clean", M::permanent, 40));     // freed 40
    t.record(entry(O::skipped, false, "/c", "clean", M::trash, 1000));
    t.record(entry(O::failed, false, "/c", "clean", M::permanent, 1000));
    t.record(entry(O::dryRun, true, "/c", "clean", M::trash, 1000));
    t.record(entry(O::success, true, "/c", "clean", M::trash, 1000));        // dry run flag wins
    t.record(entry(O::success, false, "", "optimize.x", M::trash, 1000));    // not about a file
    t.record(entry(O::success, false, "/c", "putBack", M::trash, 1000));     // put back, never counted
    t.record(entry(O::success, false, "/d", "clean", M::permanent, -500));   // negative adds nothing
    EXPECT_EQ(t, (OperationLog::Totals{40, 100, 0, 9, std::nullopt, 2}));

    // Sums stop at the largest value instead of wrapping negative.
    OperationLog::Totals full{INT64_MAX - 1, 0, 0, INT64_MAX, std::nullopt, 2};
    full.record(entry(O::success, false, "/e", "clean", M::permanent, 10));
    EXPECT_EQ(full.freedBytes, INT64_MAX);
    EXPECT_EQ(full.operations, INT64_MAX);
}

TEST(UuidText, ParsesEitherCaseAndWritesUpperCase) {
    const auto id = Uuid::parse("6f1c2a0e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->string(), "6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B");
    // The parser rejects a UUID without hyphens, one with only 35 hex digits, one with the wrong
    // separator, one with a non-hex digit, and empty text.
    for (std::string_view bad : {"6F1C2A0E3B4D4E5F8A9B0C1D2E3F4A5B", "6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5", "6F1C2A0E-3B4D-4E5F-8A9B_0C1D2E3F4A5B",
                                 "6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5G", ""})
        EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
    const Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    // The character at index 14 is the version digit, so a random UUID always has 4 there.
    EXPECT_EQ(a.string()[14], '4');
    EXPECT_EQ(Uuid::parse(a.string()), a);
}

}  // namespace
}  // namespace vantrel
