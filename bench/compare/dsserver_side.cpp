/*
 * Builds a one-server directory from a JSON description, starts it, logs a station in to it and
 * measures how fast it verifies passwords. The server has to be up first, because the station's
 * profile needs the port it was given. All later calls go through parts_, which a successful start
 * leaves complete.
 */
#include "bench/compare/dsserver_side.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/compare/timed_load.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"

namespace compare {
namespace {

const std::string kUser = "CN=Admin.O=Org";

std::string tree() {
    return R"({
  "settings": {"challenge_seconds": 60, "key_bits": 512, "lockout": {"attempts": 0}},
  "servers": [{"name": "FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "0000D501"}],
  "partitions": [{"root": "O=Org", "server": "FS1"}],
  "users": [{"name": ")" + kUser + R"(", "password": ")" + TemporaryNetwork::password(0) + R"("}]
})";
}

}  // namespace

// Members are destroyed in reverse order, so the station's folder goes before the network it is
// attached to.
struct TemporaryNetwork::Parts {
    serverkit::ServerNetwork network{tree()};
    serverkit::Endpoint fs1;
    std::unique_ptr<LoggedInStation> station;
};

std::unique_ptr<TemporaryNetwork> TemporaryNetwork::start(const std::filesystem::path& loginRecord, unsigned workers,
                                                           std::string& error) {
    std::unique_ptr<TemporaryNetwork> n(new TemporaryNetwork());
    // Failures of the server kit arrive as exceptions and are turned into the error text here, so
    // callers have one way to check.
    try {
        n->parts_ = std::make_unique<Parts>();
        n->parts_->fs1 = n->parts_->network.start("FS1", std::max(1u, workers));
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    n->parts_->station = LoggedInStation::withProfile(stationProfile("FS1", n->parts_->fs1.port), kUser, loginRecord, error);
    if (!n->parts_->station) return nullptr;
    return n;
}

TemporaryNetwork::~TemporaryNetwork() = default;

const std::filesystem::path& TemporaryNetwork::station() const { return parts_->station->folder(); }
std::filesystem::path TemporaryNetwork::folder() const { return parts_->network.dir(); }
pid_t TemporaryNetwork::serverPid() const { return parts_->network.pid("FS1"); }

// k must number the password the user has now: 0 after start, one higher after each change. The
// clients are built before the timed run, so their construction is not in the figures.
VerificationFigures TemporaryNetwork::verifyConcurrently(unsigned clients, unsigned threads, double seconds, unsigned k) {
    std::vector<std::unique_ptr<serverkit::DirectoryClient>> workstations;
    for (unsigned i = 0; i < clients; ++i) workstations.push_back(std::make_unique<serverkit::DirectoryClient>(parts_->fs1));
    const std::string password = TemporaryNetwork::password(k);
    const TimedLoad run = runTimedLoad(
        clients, threads, seconds, serverPid(),
        [&](unsigned i) { return workstations[i]->verifyPassword(kUser, password) == 0; }, false);
    VerificationFigures f;
    f.refused = run.failed;
    // sortedMs has an entry for refused attempts too, so they are subtracted here, while the
    // percentiles below still include them.
    f.verifications = run.sortedMs.size() - f.refused;
    f.perSecond = static_cast<double>(f.verifications) / run.seconds;
    // CPU seconds become microseconds per success: 2 s over 10000 verifications is 200. With no
    // success the result is 0 rather than a division by zero.
    f.serverCpuUs = f.verifications == 0 ? 0 : run.serverCpuSeconds * 1e6 / static_cast<double>(f.verifications);
    f.p50Ms = percentileOfSorted(run.sortedMs, 0.5);
    f.p99Ms = percentileOfSorted(run.sortedMs, 0.99);
    return f;
}

}  // namespace compare
