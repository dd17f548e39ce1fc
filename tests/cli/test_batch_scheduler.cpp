// The order in which a batch starts its rescues: one at a time per device by default,
// devices side by side, and with --jobs the least busy device first.
#include "CBatchScheduler.h"

#include <gtest/gtest.h>

namespace {

constexpr unsigned long long kCard = 1, kDisk = 2, kShare = 3;

} // namespace

TEST(BatchScheduler, ByDefaultReadsOneFilePerDeviceAndDevicesSideBySide) {
    CBatchScheduler scheduler({kCard, kCard, kDisk, kCard, kShare}, 8, 1);

    EXPECT_EQ(scheduler.StartNext(), 0);
    EXPECT_EQ(scheduler.StartNext(), 2);
    EXPECT_EQ(scheduler.StartNext(), 4);
    EXPECT_EQ(scheduler.StartNext(), -1) << "a second read of the card began";
    scheduler.Finished(2);
    EXPECT_EQ(scheduler.StartNext(), -1) << "the disk is done, the card still busy";
    scheduler.Finished(0);
    EXPECT_EQ(scheduler.StartNext(), 1);
    scheduler.Finished(1);
    EXPECT_EQ(scheduler.StartNext(), 3);
    EXPECT_TRUE(scheduler.AllStarted());
    EXPECT_EQ(scheduler.StartNext(), -1);
}

TEST(BatchScheduler, JobsCapTheRunsAndGoToTheLeastBusyDeviceFirst) {
    CBatchScheduler scheduler({kCard, kCard, kCard, kDisk}, 3, 3);

    EXPECT_EQ(scheduler.StartNext(), 0);
    EXPECT_EQ(scheduler.StartNext(), 3);
    EXPECT_EQ(scheduler.StartNext(), 1);
    EXPECT_EQ(scheduler.StartNext(), -1) << "more than 3 at once";
    EXPECT_EQ(scheduler.Running(), 3u);
    scheduler.Finished(3);
    EXPECT_EQ(scheduler.StartNext(), 2);
}

// Takes recorded at once take turns on the card: their runs start together, whatever the
// limits, and count as one.
TEST(BatchScheduler, AGroupStartsTogetherAndCountsAsOne) {
    CBatchScheduler scheduler({kCard, kCard, kCard, kCard, kDisk}, 2, 1, {0, 1, 1, 3, 4});

    EXPECT_EQ(scheduler.StartNext(), 0);
    EXPECT_EQ(scheduler.StartNext(), 4);
    EXPECT_EQ(scheduler.StartNext(), -1) << "more than 2 at once";
    scheduler.Finished(0);
    EXPECT_EQ(scheduler.StartNext(), 1);
    EXPECT_EQ(scheduler.StartNext(), 2) << "the group's second take waits";
    EXPECT_EQ(scheduler.StartNext(), -1);
    scheduler.Finished(1);
    EXPECT_EQ(scheduler.StartNext(), -1) << "the group still reads the card";
    scheduler.Finished(2);
    EXPECT_EQ(scheduler.StartNext(), 3);
}
