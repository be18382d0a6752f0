/*
 * Tests WorkCoordinator, which lets one piece of work run at a time. begin hands out a new handle
 * or refuses while work runs, finish and setCancellation act only when given the running handle,
 * and cancel calls the current action without ending the work. Changes to activity reach
 * subscribers only when the MainQueue runs, so the tests drive everything from one thread and
 * drain the queue where observers matter.
 */
#include "core/WorkCoordinator.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vantrel {
namespace {

using Kind = WorkCoordinator::Kind;

TEST(WorkCoordinator, ASecondBeginIsRefusedAndLeavesTheRunningWorkAlone) {
    MainQueue queue;
    WorkCoordinator coordinator(queue);
    int firstCancels = 0, secondCancels = 0;
    // begin returns an optional handle, empty when refused. The cancel action can be left out, and
    // canCancel is true only while an action is attached.
    const auto first = coordinator.begin("Full scan", Kind::scan, [&] { ++firstCancels; });
    ASSERT_TRUE(first);
    EXPECT_TRUE(coordinator.isBusy());
    EXPECT_TRUE(coordinator.canCancel());

    // Refused begins leave activity as it was and store no action, so cancel calls only the first
    // one's.
    EXPECT_FALSE(coordinator.begin("Measuring storage", Kind::scan, [&] { ++secondCancels; }));
    EXPECT_FALSE(coordinator.begin("Cleaning", Kind::deletion));
    ASSERT_TRUE(coordinator.activity.get());
    EXPECT_EQ(coordinator.activity.get()->id, *first);
    EXPECT_EQ(coordinator.activity.get()->title, "Full scan");
    EXPECT_EQ(coordinator.activity.get()->kind, Kind::scan);
    coordinator.cancel();
    EXPECT_EQ(firstCancels, 1);
    EXPECT_EQ(secondCancels, 0);
}

TEST(WorkCoordinator, ALateFinishOfEarlierWorkDoesNotEndNewerWork) {
    MainQueue queue;
    WorkCoordinator coordinator(queue);
    const auto old = coordinator.begin("Quick scan", Kind::scan);
    ASSERT_TRUE(old);
    coordinator.finish(*old);
    EXPECT_FALSE(coordinator.isBusy());
    EXPECT_FALSE(coordinator.canCancel());

    int cancels = 0;
    const auto current = coordinator.begin("Running maintenance", Kind::maintenance, [&] { ++cancels; });
    ASSERT_TRUE(current);
    EXPECT_NE(*current, *old) << "every begin makes a new handle";
    // An older handle and an unknown one are both ignored, so the newer work stays busy and keeps
    // its action.
    coordinator.finish(*old);
    coordinator.finish(Uuid::random());
    // This action would fail the test only if the stale handle had replaced the running action and
    // cancel then called it.
    coordinator.setCancellation([] { FAIL() << "a stale handle must not replace the action"; }, *old);
    EXPECT_TRUE(coordinator.isBusy());
    EXPECT_TRUE(coordinator.canCancel());
    coordinator.cancel();
    EXPECT_EQ(cancels, 1);
}

TEST(WorkCoordinator, CancelCallsTheActionEachTimeAndTheWorkStaysUntilItFinishes) {
    MainQueue queue;
    WorkCoordinator coordinator(queue);
    coordinator.cancel();  // nothing running: a quiet no-op
    int cancels = 0;
    const auto id = coordinator.begin("Measuring storage", Kind::scan, [&] { ++cancels; });
    ASSERT_TRUE(id);
    // Each cancel calls the action but does not end the work; only finish does, and finish also
    // drops the action.
    coordinator.cancel();
    coordinator.cancel();
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(coordinator.isBusy());
    coordinator.finish(*id);
    coordinator.cancel();
    EXPECT_EQ(cancels, 2) << "the action goes away with the work";
    EXPECT_FALSE(coordinator.canCancel());
}

TEST(WorkCoordinator, AnActionCanBeAttachedLaterOnlyWithTheRunningHandle) {
    MainQueue queue;
    WorkCoordinator coordinator(queue);
    coordinator.setCancellation([] {}, Uuid::random());  // nothing running
    EXPECT_FALSE(coordinator.canCancel());
    const auto id = coordinator.begin("Checking for updates", Kind::updates);
    ASSERT_TRUE(id);
    EXPECT_FALSE(coordinator.canCancel());
    int calls = 0;
    coordinator.setCancellation([&] { calls += 1; }, *id);
    EXPECT_TRUE(coordinator.canCancel());
    coordinator.setCancellation([&] { calls += 10; }, *id);  // replaces, does not add
    coordinator.cancel();
    EXPECT_EQ(calls, 10);
}

TEST(WorkCoordinator, ObserversSeeEveryChangeOnTheQueue) {
    MainQueue queue;
    WorkCoordinator coordinator(queue);
    std::vector<std::optional<std::string>> seen;
    auto subscription = coordinator.activity.subscribe([&](const std::optional<WorkCoordinator::Activity>& a) {
        seen.push_back(a ? std::optional<std::string>(a->title) : std::nullopt);
    });
    const auto id = coordinator.begin("Deleting", Kind::deletion);
    ASSERT_TRUE(id);
    EXPECT_FALSE(coordinator.begin("Full scan", Kind::scan));  // refused: no change to announce
    coordinator.finish(*id);
    EXPECT_TRUE(seen.empty()) << "observers run on the queue";
    queue.drain();
    // Two announcements in order: the begin, then the finish as an empty value.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"Deleting", std::nullopt}));
}

TEST(WorkCoordinator, ACancelActionMayFinishTheWorkWhileItRuns) {
    MainQueue queue;
    WorkCoordinator coordinator(queue);
    std::optional<Uuid> id;
    // The action captures id by reference, so it sees the handle stored after begin returns and
    // can end the work from inside cancel.
    id = coordinator.begin("Full scan", Kind::scan, [&] { coordinator.finish(*id); });
    ASSERT_TRUE(id);
    coordinator.cancel();
    // Finishing from inside the action leaves the coordinator idle with no action attached.
    EXPECT_FALSE(coordinator.isBusy());
    EXPECT_FALSE(coordinator.canCancel());
}

}  // namespace
}  // namespace vantrel
