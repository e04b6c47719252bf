// Whole changes through heavy loss, duplication, delay and reordering each way, and through total loss.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness/loss.h"

namespace resilience {
namespace {

TEST(Loss, AWholeChangeCompletesOnceAtThirtyPercentLossEachWay) {
    LossSettings settings;  // 30% each way, a little duplication, reordering and delay
    LossReport report = runLoss(settings);
    std::printf("%s", describe(report).c_str());
    EXPECT_TRUE(report.findings.sound()) << report.findings.text();
    EXPECT_GT(report.toServer.dropped + report.toStation.dropped, 0u) << "the proxy lost nothing";
}

TEST(Loss, WhenNothingGetsThroughTheCommandEndsWithItsCodeAndNothingChanges) {
    TotalLossReport report = runTotalLoss(true);
    std::printf("%s", describe(report).c_str());
    EXPECT_TRUE(report.findings.sound()) << report.findings.text();
}

TEST(Loss, WhenNoReplyGetsBackTheCommandEndsWithItsCodeAndNothingRuns) {
    TotalLossReport report = runTotalLoss(false);
    std::printf("%s", describe(report).c_str());
    EXPECT_TRUE(report.findings.sound()) << report.findings.text();
}

}  // namespace
}  // namespace resilience
