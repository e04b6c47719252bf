// Many workstations at once against two servers: each a load_station process running the client's
// verify and change calls in a loop for a set time, a few more guessing one user's password. No call
// may go unanswered or fail, every change must be stored exactly once (the audit and the store agree
// with what each workstation counted), the guessed account must lock after exactly the configured
// number of refused proofs (give or take the guesses already under way), and the servers' resident
// memory is sampled throughout.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/findings.h"
#include "kit/store_view.h"

namespace resilience {

struct LoadSettings {
    unsigned stations = 64;  // workstations that verify and change, each its own user
    unsigned guessers = 4;   // workstations that guess the password of one more user
    double seconds = 3;
    unsigned changeEvery = 4;  // a workstation's every n-th call is a change, the others verifications
    unsigned lockAttempts = 5;
    unsigned workers = 2;  // per server
    // OU=Sales.O=Org on two replicas, FS2A and FS2B, over a throw-away PostgreSQL store in place of
    // FS2; FS2A is killed with SIGKILL a third into the run and started again at two thirds. Calls in
    // flight to it are lost (counted, not failed); a change not reported done is checked by its
    // workstation against the store, and taken up when the store holds it.
    bool replicated = false;
};

struct Latencies {
    std::size_t count = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;  // milliseconds
};

struct MemorySamples {
    std::uint64_t first = 0, afterWarmUp = 0, last = 0, peak = 0;  // KiB
    std::size_t samples = 0;
};

struct LoadReport {
    Findings findings;
    double seconds = 0;  // from the first workstation's start to the last one's end
    unsigned stations = 0, guessers = 0;
    bool replicated = false;
    std::uint64_t verifications = 0, changes = 0, guesses = 0;
    std::uint64_t unanswered = 0;                    // calls that ended with the requester's no-answer code
    std::uint64_t adopted = 0;                       // changes stored though not reported done (replicated)
    std::map<std::string, std::uint64_t> failures;   // other codes of the workstations' own calls
    std::uint64_t guessesRefused = 0, guessesLocked = 0;
    Latencies verify, change;
    std::uint64_t messages = 0;  // directory messages the two servers ran
    std::map<std::string, MemorySamples> memory;  // per server
    std::uint64_t heapPeak = 0;                   // the largest far heap peak of a workstation, bytes
};

LoadReport runLoad(const LoadSettings& settings);

std::string describe(const LoadReport& report);

}  // namespace resilience
