// A few changes while the server is killed and started again; scripts/resilience runs hundreds.
#include <gtest/gtest.h>

#include "harness/crash.h"

namespace resilience {
namespace {

TEST(Crash, EveryRoundLeavesExactlyOnePasswordAndTheCommandAgreesWithTheStore) {
    CrashSettings settings;  // eight rounds: each kind of moment twice, random ones four times
    CrashReport report = runCrashes(settings);
    std::printf("%s", describe(report).c_str());
    EXPECT_TRUE(report.findings.sound()) << report.findings.text();
    EXPECT_EQ(report.rounds, settings.rounds);
    EXPECT_EQ(report.killedInside, 2u);
    EXPECT_EQ(report.killedNearCommit, 2u);
}

}  // namespace
}  // namespace resilience
