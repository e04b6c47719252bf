// 64 workstations and 4 guessers for a few seconds, against two servers, and again with the second
// partition on two replicas of which one is killed and restarted; scripts/resilience runs them longer.
#include <gtest/gtest.h>

#include "harness/load.h"
#include "kit/postgres_process.h"

namespace resilience {
namespace {

TEST(Load, SixtyFourWorkstationsLoseNoCallAndNoChangeAndTheGuessedAccountLocks) {
    LoadSettings settings;
    LoadReport report = runLoad(settings);
    std::printf("%s", describe(report).c_str());
    EXPECT_TRUE(report.findings.sound()) << report.findings.text();
    EXPECT_GT(report.changes, 0u);
    EXPECT_GT(report.verifications, report.changes);
    EXPECT_GE(report.guesses, settings.lockAttempts + settings.guessers) << "too few guesses to lock the account";
}

TEST(Load, SixtyFourWorkstationsThroughTwoReplicasOneKilledAndRestartedLoseNoChange) {
    if (std::string why = serverkit::PostgresServer::missingReason(); !why.empty()) GTEST_SKIP() << why;
    LoadSettings settings;
    settings.replicated = true;
    settings.seconds = 15;  // past the kill, the workstations' wait for the dead replica, and the restart
    LoadReport report = runLoad(settings);
    std::printf("%s", describe(report).c_str());
    EXPECT_TRUE(report.findings.sound()) << report.findings.text();
    EXPECT_GT(report.changes, 0u);
    EXPECT_GE(report.guesses, settings.lockAttempts + settings.guessers) << "too few guesses to lock the account";
}

}  // namespace
}  // namespace resilience
