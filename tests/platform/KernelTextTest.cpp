/*
 * Tests KernelText::read, which reads a whole file up to a byte limit. When the file is larger,
 * the Overflow argument decides whether the read is refused or the start of the file is kept.
 */
#include "platform/linux/KernelText.hpp"

#include <gtest/gtest.h>

#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

// Metric files that grow past their limit are refused; a routing table that does is read up to it.
TEST(KernelText, ReadsWholeFilesAndHandlesOversizedOnesAsTheCallerAsks) {
    test::TemporaryFolder dir;
    test::TreeBuilder tree(dir.path());
    const std::string small = tree.file("small", "cpu  1 2 3 4\n");
    const std::string big = tree.file("big", std::string(20'000, 'r'));
    using KernelText::Overflow;

    // Both modes must agree whenever the file fits. A 20,000-byte file read with a limit of 20,000
    // counts as fitting, and a missing path or a folder yields nothing.
    for (const Overflow overflow : {Overflow::refuse, Overflow::keepStart}) {
        EXPECT_EQ(KernelText::read(small, 1024, overflow), std::optional<std::string>("cpu  1 2 3 4\n"));
        EXPECT_EQ(KernelText::read(big, 20'000, overflow), std::optional<std::string>(std::string(20'000, 'r')))
            << "a file of exactly the limit is whole";
        EXPECT_FALSE(KernelText::read(dir / "absent", 1024, overflow));
        EXPECT_FALSE(KernelText::read(dir.path(), 1024, overflow)) << "a folder has no text";
    }
    EXPECT_FALSE(KernelText::read(big, 10'000, Overflow::refuse));
    const auto start = KernelText::read(big, 10'000, Overflow::keepStart);
    ASSERT_TRUE(start);
    // These bounds let keepStart return more than the 10,000-byte limit, so the cut need not fall
    // exactly at the limit; it only has to fall short of the whole file.
    EXPECT_GE(start->size(), 10'000u);
    EXPECT_LT(start->size(), 20'000u);
}

}  // namespace
}  // namespace vantrel
