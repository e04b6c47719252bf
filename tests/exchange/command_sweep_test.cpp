// Every far-heap allocation of the command's whole run, a verification and a change included, failed in
// turn: the run stops with its step's message and a documented code, gives back every block, and the
// server's store changes exactly when the command reports success.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "dsclient.h"
#include "exchange/exchange_fixture.h"
#include "platform/far_heap.h"

namespace exchangetest {
namespace {

class CommandSweep : public ExchangeTest {};

// The code a failed run printed last, and the output before that line.
struct Failure {
    std::string before;
    std::string line;
    uint16 code;
};

std::optional<Failure> failureOf(const std::string& output) {
    static const std::regex last(
        R"(((?:NWInitUnicodeTables\(\)|NWDSCreateContext\(\)) = ([0-9A-F]{4})\n|\n(?:NWDSWhoAmI|NWDSVerifyObjectPassword|NWDSChangeObjectPassword) returned: ([0-9A-F]{4}))$)");
    std::smatch m;
    if (!std::regex_search(output, m, last)) return std::nullopt;
    const std::string hex = m[2].matched ? m[2].str() : m[3].str();
    return Failure{output.substr(0, static_cast<std::size_t>(m.position(0))), m[1].str(),
                   static_cast<uint16>(std::stoul(hex, nullptr, 16))};
}

TEST_F(CommandSweep, EveryAllocationFailureGivesItsCodeAndLeaksNothing) {
    // Out of memory in the tables, the context, the directory and authentication layers; who-am-I without
    // memory for the login record counts the user as not logged in, and [Public] is no entry.
    const std::set<uint16> documented = {uint16(RULE_TABLE_NO_MEMORY), uint16(DSE_CONTEXT_CREATION), uint16(DSE_NO_MEMORY),
                                         uint16(DSE_AUTH_NO_MEMORY), uint16(DSE_NO_SUCH_OBJECT)};
    std::map<std::string, int> failuresByStep;
    for (uint64_t n = 1;; ++n) {
        startServers();
        logIn(kUser);
        const std::size_t before = platform::farHeapStats().liveBlocks;
        platform::farHeapResetCounts();
        platform::farHeapFailAt(n);
        const CommandRun run = runCommand("secret1\rchanged\r");
        const uint64_t made = platform::farHeapStats().allocations;
        platform::farHeapFailAt(0);
        EXPECT_EQ(platform::farHeapStats().liveBlocks, before) << "allocation " << n << " failed: a leak";
        EXPECT_TRUE(server1->faults().empty()) << "allocation " << n << ": " << server1->faults().front();
        if (made < n) {
            EXPECT_EQ(run.status, 0) << "with no allocation failed the whole run succeeds";
            EXPECT_EQ(run.output, kSuccessOutput);
            EXPECT_TRUE(server1->passwordIs(kUser, "CHANGED"));
            std::printf("%llu allocations in a whole run; failures by step:", static_cast<unsigned long long>(n - 1));
            for (const auto& [line, count] : failuresByStep) std::printf("\n  %s: %d", line.c_str(), count);
            std::printf("\n");
            break;
        }
        EXPECT_EQ(run.status, 1) << "allocation " << n;
        const auto failure = failureOf(run.output);
        ASSERT_TRUE(failure.has_value()) << "allocation " << n << ": no failure message in\n" << run.output;
        EXPECT_TRUE(documented.count(failure->code)) << "allocation " << n << ": code " << std::hex << failure->code;
        EXPECT_EQ(kSuccessOutput.rfind(failure->before, 0), 0u) << "allocation " << n << ": the trace before the failure\n"
                                                                  << run.output;
        EXPECT_EQ(server1->user(kUser).changes, 0) << "allocation " << n << ": a failed run changed the password";
        EXPECT_TRUE(server1->passwordIs(kUser, kPassword)) << "allocation " << n;
        std::string line = failure->line;
        std::erase(line, '\n');
        ++failuresByStep[line];
        ASSERT_LT(n, 2000u) << "the run should not need this many allocations";
    }
}

}  // namespace
}  // namespace exchangetest
