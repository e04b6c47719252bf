// Whole changes through the lossy proxy: the real dspass on a workstation whose connection is the
// proxy, dsserver behind it. Every change must complete, the audit must show each exactly once, and
// the server must run exactly as many directory messages as a loss-free change takes, however many
// datagrams were lost or sent again. Where loss is total the command must end with its code and
// status 1 after a bounded number of transmissions, and nothing may change.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/findings.h"
#include "kit/store_view.h"
#include "support/lossy_proxy.h"

namespace resilience {

struct LossSettings {
    unsigned changes = 1;
    double drop = 0.3;  // each way
    double duplicate = 0.05;
    double reorder = 0.05;
    std::chrono::microseconds delayMax{std::chrono::milliseconds(2)};
    std::uint64_t seed = 1;
};

struct LossRun {
    int status = -1;
    std::string code;  // what a failed run printed
    double seconds = 0;
};

struct LossReport {
    Findings findings;
    std::vector<LossRun> runs;
    unsigned completed = 0;
    std::uint64_t messagesPerChange = 0;  // what the server ran for one change without loss
    ServerCounters server;                // over the runs under loss
    dstest::ProxyCounters toServer, toStation;
    std::size_t auditChanges = 0, auditRefusals = 0;
};

LossReport runLoss(const LossSettings& settings);

struct TotalLossReport {
    Findings findings;
    LossRun run;
    std::uint64_t transmissions = 0;  // datagrams the workstation sent
    ServerCounters server;
};

// Nothing gets through toward the server and back (bothWays), or only the replies are lost.
TotalLossReport runTotalLoss(bool bothWays);

std::string describe(const LossReport& report);
std::string describe(const TotalLossReport& report);

}  // namespace resilience
