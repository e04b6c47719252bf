/*
 * Runs the clients' loops on a second thread while the calling thread keeps the clock: it reads
 * the server's CPU, sets the deadline, opens the start line and joins. Each client appends to its
 * own latency vector, so those writes need no lock, and the vectors are merged and sorted after
 * the join.
 */
#include "bench/compare/timed_load.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "support/fiber_clients.h"
#include "support/process_cpu.h"

namespace compare {

using Clock = std::chrono::steady_clock;

double percentileOfSorted(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    // Adding 0.5 before the cut rounds to the nearest index: 4 values and p = 0.9 give 2.7 + 0.5 =
    // 3.2, so index 3.
    auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

TimedLoad runTimedLoad(unsigned clients, unsigned threads, double seconds, pid_t server,
                       const std::function<bool(unsigned)>& operation, bool stopAtFailure) {
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<std::uint64_t> failed{0};
    threads = std::clamp(threads, 1u, std::max(1u, clients));
    std::latch ready(static_cast<std::ptrdiff_t>(threads) + 1);  // the load's threads and this one
    Clock::time_point end;
    std::thread load([&] {
        dstest::runAsFibers(
            clients, threads,
            [&](unsigned i) {
                // The deadline is checked between operations, so one begun in time runs to its end
                // and run.seconds can exceed the time asked for.
                while (!(stopAtFailure && failed > 0) && Clock::now() < end) {
                    const auto started = Clock::now();
                    if (!operation(i)) ++failed;
                    latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
                }
            },
            [&] { ready.arrive_and_wait(); });
    });
    const double cpuBefore = dstest::processCpuSeconds(server);
    const auto started = Clock::now();
    // Must be set before the latch opens, which is what makes this plain variable visible to the
    // load's threads.
    end = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    ready.arrive_and_wait();
    load.join();
    TimedLoad run;
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.serverCpuSeconds = dstest::processCpuSeconds(server) - cpuBefore;
    run.failed = failed;
    for (auto& l : latencies) run.sortedMs.insert(run.sortedMs.end(), l.begin(), l.end());
    std::sort(run.sortedMs.begin(), run.sortedMs.end());
    return run;
}

}  // namespace compare
