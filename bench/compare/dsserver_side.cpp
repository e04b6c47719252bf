#include "bench/compare/dsserver_side.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "support/fiber_clients.h"
#include "support/process_cpu.h"

namespace compare {
namespace {

using Clock = std::chrono::steady_clock;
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

struct TemporaryNetwork::Parts {
    serverkit::ServerNetwork network{tree()};
    serverkit::Endpoint fs1;
    std::unique_ptr<LoggedInStation> station;
};

std::unique_ptr<TemporaryNetwork> TemporaryNetwork::start(const std::filesystem::path& loginRecord, unsigned workers,
                                                           std::string& error) {
    std::unique_ptr<TemporaryNetwork> n(new TemporaryNetwork());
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

VerificationFigures TemporaryNetwork::verifyConcurrently(unsigned clients, unsigned threads, double seconds, unsigned k) {
    std::vector<std::unique_ptr<serverkit::DirectoryClient>> workstations;
    for (unsigned i = 0; i < clients; ++i) workstations.push_back(std::make_unique<serverkit::DirectoryClient>(parts_->fs1));
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<std::uint64_t> refused{0};
    threads = std::clamp(threads, 1u, std::max(1u, clients));
    std::latch ready(static_cast<std::ptrdiff_t>(threads) + 1);
    Clock::time_point end;
    const std::string password = TemporaryNetwork::password(k);
    std::thread load([&] {
        dstest::runAsFibers(
            clients, threads,
            [&](unsigned i) {
                while (Clock::now() < end) {
                    auto started = Clock::now();
                    if (workstations[i]->verifyPassword(kUser, password) != 0) ++refused;
                    latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
                }
            },
            [&] { ready.arrive_and_wait(); });
    });
    const double cpuBefore = dstest::processCpuSeconds(serverPid());
    auto started = Clock::now();
    end = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    ready.arrive_and_wait();
    load.join();
    const double serverCpu = dstest::processCpuSeconds(serverPid()) - cpuBefore;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    VerificationFigures f;
    f.refused = refused;
    f.verifications = all.size() - f.refused;
    f.perSecond = static_cast<double>(f.verifications) / elapsed;
    f.serverCpuUs = f.verifications == 0 ? 0 : serverCpu * 1e6 / static_cast<double>(f.verifications);
    if (!all.empty()) {
        f.p50Ms = all[all.size() / 2];
        f.p99Ms = all[std::min(all.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(all.size())))];
    }
    return f;
}

}  // namespace compare
