// Changes while the server is killed: each round the real dspass changes the password while dsserver
// is killed with SIGKILL and started again at once on its port. The moments of the kill take turns:
// inside the change's transaction, a random moment after the transaction was let go on to its commit,
// and twice a random moment of the whole command. After each round exactly one of the old and new passwords
// verifies, the private key opens under it and is the original, the store passes its integrity
// check, and what the command said agrees with the store: a change it reported as done is done, one it
// reported as failed with the server's or the requester's answer is not (only a change that got no
// answer, 89FF, may have gone either way), and the audit records exactly the changes that were stored.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kit/findings.h"
#include "support/lossy_proxy.h"

namespace resilience {

struct CrashSettings {
    unsigned rounds = 8;
    std::uint64_t seed = 1;
    // Above 0: the workstation reaches the server through the lossy proxy, losing this share of the
    // datagrams each way, so that a kill often falls while a reply is being sent again.
    double drop = 0;
};

struct CrashReport {
    Findings findings;
    unsigned rounds = 0;
    unsigned killedInside = 0;      // inside the transaction, by the hold
    unsigned killedNearCommit = 0;  // a random moment after the held transaction was let go on
    unsigned killedWhileRunning = 0;  // at a random moment while dspass ran
    unsigned killedAfter = 0;       // the random moment fell after dspass had ended
    unsigned reportedDone = 0;
    unsigned failedUnchanged = 0;   // reported failed, and the store kept the old password
    unsigned failedChanged = 0;     // reported failed, yet the change was stored before the kill
    // The change itself got no answer (89FF): its outcome is unknown to the command, either is right.
    unsigned outcomeUnknown = 0;
    std::map<std::string, unsigned> failureCodes;  // what the failed runs printed, and how often
    std::size_t auditChanges = 0;
    double changeSeconds = 0;       // a change without a kill, which bounds the random moments
    dstest::ProxyCounters toServer, toStation;  // with loss
};

CrashReport runCrashes(const CrashSettings& settings);

std::string describe(const CrashReport& report);

}  // namespace resilience
