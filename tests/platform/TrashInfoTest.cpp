#include "platform/TrashInfo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace vantrel {
namespace {

TEST(TrashInfo, PathsArePercentEncodedAndDecodeToTheSameBytes) {
    struct Case {
        std::string path;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"/home/sam/report.pdf", "/home/sam/report.pdf"},
        {"/home/sam/draft two.txt", "/home/sam/draft%20two.txt"},
        {"/a/100%/b#c?d", "/a/100%25/b%23c%3Fd"},
        {"/a/caf\xC3\xA9", "/a/caf%C3%A9"},
        // Names that are not UTF-8 survive byte for byte.
        {"/a/\xFF\xFE", "/a/%FF%FE"},
        {"/a/line\nbreak=[x]", "/a/line%0Abreak%3D%5Bx%5D"},
        {"rel/~_-.", "rel/~_-."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrashInfo::encodePath(c.path), c.encoded) << c.path;
        EXPECT_EQ(TrashInfo::decodePath(c.encoded), std::optional<std::string>(c.path)) << c.encoded;
    }
    EXPECT_EQ(TrashInfo::decodePath("%c3%a9"), std::optional<std::string>("\xC3\xA9")) << "lower-case hex";
    for (const char* bad : {"%", "%4", "a%zz", "%00", "/x%2"})
        EXPECT_FALSE(TrashInfo::decodePath(bad)) << bad;
    // A raw NUL is refused like an encoded one: a path cut short at it would name another file.
    using namespace std::string_literals;
    EXPECT_FALSE(TrashInfo::decodePath("/home/sam\0/notes"s));
}

TEST(TrashInfo, RecordsAreAbsoluteForTheHomeAndRelativeOnAVolume) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const auto when = std::chrono::system_clock::from_time_t(1710408413);  // 2024-03-14T09:26:53Z
    EXPECT_EQ(TrashInfo::record("/home/sam/a b", "", when),
              "[Trash Info]\nPath=/home/sam/a%20b\nDeletionDate=2024-03-14T09:26:53\n");
    EXPECT_EQ(TrashInfo::record("/media/usb/dir/x", "/media/usb", when),
              "[Trash Info]\nPath=dir/x\nDeletionDate=2024-03-14T09:26:53\n");
    // Not below the given top: stays absolute.
    EXPECT_EQ(TrashInfo::record("/media/usb2/x", "/media/usb", when),
              "[Trash Info]\nPath=/media/usb2/x\nDeletionDate=2024-03-14T09:26:53\n");
    // Local time, not UTC.
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    EXPECT_EQ(TrashInfo::deletionDate(when), "2024-03-14T04:26:53");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(TrashInfo, ParsingReadsPathAndDateAndRefusesWhatIsNoRecord) {
    EXPECT_EQ(TrashInfo::parse("[Trash Info]\nPath=/a%20b\nDeletionDate=2024-03-14T09:26:53\n"),
              (std::optional<TrashInfo::Parsed>{{"/a b", "2024-03-14T09:26:53"}}));
    // Other groups, comments, unknown keys, CRLF and spaces around "=" are tolerated.
    EXPECT_EQ(TrashInfo::parse("[Trash Info]\r\n# note\r\nX-Other=1\r\nPath = rel/x\r\n[Other]\r\nPath=/no\r\n"),
              (std::optional<TrashInfo::Parsed>{{"rel/x", ""}}));
    for (const char* bad : {"", "Path=/a\n", "[Trash Info]\nDeletionDate=x\n", "[Trash Info]\nPath=%zz\n",
                            "[Trash Info]\nPath=\n", " [Other]\n[Trash Info]\nPath=/a\n"})
        EXPECT_FALSE(TrashInfo::parse(bad)) << bad;
    // Restoring this record must not put the item back at "/h".
    using namespace std::string_literals;
    EXPECT_FALSE(TrashInfo::parse("[Trash Info]\nPath=/h\v\0\0\0sam/a%20b\nDeletionDate=2024-03-14T09:26:53\n"s));
}

}  // namespace
}  // namespace vantrel
