// The dspass side's own directory for the comparison: a temporary network of one dsserver holding one
// user, made and started in a folder of its own, a workstation attached to it with the user logged in,
// and many workstations verifying at once against it. Without a built dsserver, start() says so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/compare/dspass_runs.h"

namespace compare {

struct VerificationFigures {
    double perSecond = 0, p50Ms = 0, p99Ms = 0, serverCpuUs = 0;  // the server's own CPU per verification
    std::uint64_t verifications = 0, refused = 0;
};

class TemporaryNetwork {
public:
    // Its dsserver runs `workers` workers.
    static std::unique_ptr<TemporaryNetwork> start(const std::filesystem::path& loginRecord, unsigned workers,
                                                   std::string& error);
    ~TemporaryNetwork();

    const std::filesystem::path& station() const;  // the workstation, its user logged in
    std::filesystem::path folder() const;          // the stores, to be removed however the run ends
    pid_t serverPid() const;
    // The user's passwords in turn: each change goes to the next, so no earlier one comes back.
    static std::string password(unsigned k) { return "bench-pass-" + std::to_string(k); }

    // `clients` workstations each on its own connection, run as fibers on `threads` threads, every one
    // verifying the user's password `k` over and over for the time given: the whole exchange (resolve,
    // 57, 53, resolve, 3, 56) each time.
    VerificationFigures verifyConcurrently(unsigned clients, unsigned threads, double seconds, unsigned k);

    struct Parts;

private:
    TemporaryNetwork() = default;
    std::unique_ptr<Parts> parts_;
};

}  // namespace compare
