// 64 workstations and 4 guessers for a few seconds; scripts/resilience runs them longer.
#include <gtest/gtest.h>

#include "harness/load.h"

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

}  // namespace
}  // namespace resilience
