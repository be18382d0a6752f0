// Textual path handling and the canonical form of paths used for every comparison.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/PathProtection.hpp"
#include "core/PathText.hpp"

namespace vantrel {
namespace {

// standardize works on text alone. A ".." above the root is dropped ("/../x" gives "/x"), a
// leading ".." in a relative path is kept, an empty input stays empty, and names like "..b" are
// ordinary names.
TEST(PathText, StandardizeRemovesDotsAndRepeatedSlashesWithoutTouchingTheDisk) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},
        {"/a/b/", "/a/b"},
        {"/a//b///c", "/a/b/c"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/a/b/../../..", "/"},
        {"/../x", "/x"},
        {"/Users/ana/Projects/../Documents/", "/Users/ana/Documents"},
        {"a/../b", "b"},
        {"../a/./b", "../a/b"},
        {"a/..", "."},
        {"./", "."},
        {"", ""},
        {"/a/..b/.c", "/a/..b/.c"},
    };
    // A failure names the input that was standardised wrongly.
    for (const auto& [input, expected] : cases) EXPECT_EQ(PathText::standardize(input), expected) << input;
}

TEST(PathText, TildeAbsoluteJoinAndComponents) {
    // HOME is saved and restored afterwards, because setenv changes it for the whole process and
    // later tests read it.
    const char* previous = std::getenv("HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("HOME", "/Users/ana/", 1);
    // The trailing slash of HOME is not carried into the result.
    EXPECT_EQ(PathText::expandTilde("~"), "/Users/ana");
    EXPECT_EQ(PathText::expandTilde("~/Documents"), "/Users/ana/Documents");
    // Only "~" and "~/" are expanded; a "~name" form and a tilde later in the path are left as
    // written.
    EXPECT_EQ(PathText::expandTilde("~bob/x"), "~bob/x");
    EXPECT_EQ(PathText::expandTilde("/a/~"), "/a/~");
    // EXPECT failures do not return early, so this restore always runs.
    if (previous) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");

    EXPECT_EQ(PathText::absolute("/x/y"), "/x/y");
    EXPECT_EQ(PathText::join("/a", "b"), "/a/b");
    // The slashes at the join are collapsed into one, even when the second part starts with one.
    EXPECT_EQ(PathText::join("/a/", "/b"), "/a/b");
    EXPECT_EQ(PathText::join("/", "b"), "/b");
    EXPECT_EQ(PathText::lastComponent("/a/b.txt"), "b.txt");
    EXPECT_EQ(PathText::lastComponent("/a/b/"), "b");
    // The root has no name, so its last component is empty.
    EXPECT_EQ(PathText::lastComponent("/"), "");
    EXPECT_EQ(PathText::parent("/a/b"), "/a");
    EXPECT_EQ(PathText::parent("/a"), "/");
    // A single relative name has "." as its parent.
    EXPECT_EQ(PathText::parent("a"), ".");
}

// Whole components are compared with case significant; case folding belongs to PathProtection, not
// to this helper.
TEST(PathText, SameOrInsideComparesWholeComponents) {
    EXPECT_TRUE(PathText::isSameOrInside("/a/b", "/a/b"));
    EXPECT_TRUE(PathText::isSameOrInside("/a/b/c", "/a/b"));
    EXPECT_FALSE(PathText::isSameOrInside("/a/bc", "/a/b"));
    EXPECT_FALSE(PathText::isSameOrInside("/A/b", "/a/b"));
    EXPECT_TRUE(PathText::isSameOrInside("/anything", "/"));
}

// The /private prefix is dropped only when the next component is exactly var, tmp or etc. A longer
// name, a different case, a bare /private, or a relative path stays as it is.
TEST(PathProtectionNormalise, DropsTrailingSlashesAndThePrivatePrefixOfVarTmpAndEtc) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},
        {"///", "/"},
        {"/a/b//", "/a/b"},
        {"/private/var", "/var"},
        {"/private/var/db/", "/var/db"},
        {"/private/tmp/cache", "/tmp/cache"},
        {"/private/etc/hosts", "/etc/hosts"},
        {"/private/varnish", "/private/varnish"},
        {"/private/tmpfiles/x", "/private/tmpfiles/x"},
        {"/private", "/private"},
        {"/private/Var/x", "/private/Var/x"},
        {"/private/private/tmp", "/private/private/tmp"},
        {"/var/db", "/var/db"},
        {"relative/private/tmp", "relative/private/tmp"},
    };
    // A failure names the input that was normalised wrongly.
    for (const auto& [input, expected] : cases) EXPECT_EQ(PathProtection::normalise(input), expected) << input;
}

// Control characters become escapes. Bytes that do not form valid UTF-8 are shown as \x escapes.
// Other text passes through unchanged, and a backslash is doubled so that an escape cannot be
// forged.
TEST(PathText, DisplayableEscapesWhatATerminalWouldObeyAndKeepsTheRest) {
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"plain/path with spaces", "plain/path with spaces"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"over\rwrite", "over\\rwrite"},
        {"two\nlines", "two\\nlines"},
        {"tab\there", "tab\\there"},
        {"back\\slash", "back\\\\slash"},
        {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
        {"next\xc2\x85line", "next\\u0085line"},
        {"rtl\xe2\x80\xaegpj.exe", "rtl\\u202egpj.exe"},
        {"sep\xe2\x80\xa8x", "sep\\u2028x"},
        {"not utf8 \xff", "not utf8 \\xff"},
        {"lone c1 \x9b" "2J", "lone c1 \\x9b2J"},
        {"cut short \xe6\x97", "cut short \\xe6\\x97"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"four \xf0\x9f\x98\x80 bytes", "four \xf0\x9f\x98\x80 bytes"},
    };
    // A failure shows the original text beside the expected form.
    for (const auto& c : cases) EXPECT_EQ(PathText::displayable(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace vantrel
