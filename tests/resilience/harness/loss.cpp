/*
 * Drives dspass through a proxy that loses datagrams and checks that each password change still
 * takes effect exactly once. runLoss first makes one change directly to learn its cost in
 * directory messages, then restarts the server and sends a chain of changes through the proxy,
 * each starting from the password the last one set. runTotalLoss drops everything in one or both
 * directions and expects a clean give-up with nothing stored. In both, the server has to be
 * stopped before its counters are read, and the store has the last word.
 */
#include "harness/loss.h"

#include <cstdio>

#include "kit/server_process.h"
#include "kit/workstation.h"
#include "platform/requester/ncp_client.h"

namespace resilience {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kUser = "CN=Admin.O=Org";
const std::string kFirstPassword = "secret";
constexpr int kShortTryMs = 20;  // a try's wait where nothing gets through either way

// Number 0 is the change made without loss, 1 and up are those through the proxy, so each new
// password differs from the one before.
std::string passwordAfter(unsigned change) { return "lossy-pass-" + std::to_string(change); }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

LossRun runOnce(const Workstation& station, const std::string& from, const std::string& to) {
    auto started = Clock::now();
    // A process that did not exit by itself gets -1, which matches neither the 0 nor the 1 the
    // callers look for. The time covers the whole process, its start included.
    compare::ChildRun run = station.runDspass(from, to);
    return {run.exited ? run.status : -1, failureCode(run.output), secondsSince(started)};
}

// A failed start is recorded in f here, so callers only test for null and return the report they
// have.
std::unique_ptr<dstest::LossyProxy> startProxy(const serverkit::Endpoint& server, const dstest::ProxyFaults& up,
                                               const dstest::ProxyFaults& down, std::uint64_t seed, Findings& f) {
    dstest::ProxySettings s;
    s.server.port = server.port;
    s.toServer = up;
    s.toStation = down;
    s.seed = seed;
    s.lifetime = std::chrono::hours(1);
    std::string error;
    auto proxy = dstest::LossyProxy::start(s, error);
    f.expect(proxy != nullptr, "the proxy did not start: " + error);
    return proxy;
}

// The port decides the path: the server's own for a direct run, the proxy's for a lossy one. In
// both cases the workstation knows it as FS1.
std::unique_ptr<Workstation> stationOn(std::uint16_t port, Findings& f, int retransmitTimeoutMs = 0) {
    std::string error;
    auto station = Workstation::make({kUser, "FS1", port, retransmitTimeoutMs}, error);
    f.expect(station != nullptr, "no workstation: " + error);
    return station;
}

// Runs the server until the workstation is done, then stops it so that it reports its counters.
std::optional<ServerCounters> stopAndCount(serverkit::ServerNetwork& network) {
    network.stop("FS1");
    // The counters come out of the server's log, which is why both runs call keepLogs before the
    // server starts. An empty result means the log held none.
    return lastCounters(network.log("FS1"));
}

}  // namespace

LossReport runLoss(const LossSettings& settings) {
    LossReport report;
    Findings& f = report.findings;
    serverkit::ServerNetwork network(serverkit::testTree(60, 0));
    network.keepLogs();
    std::string error;
    auto store = StoreView::open(network.store("FS1"), error);
    if (!f.expect(store != nullptr, "no store: " + error)) return report;
    const std::uint32_t user = *store->entryId(kUser);
    // Kept from before the first change, to be compared at the end with the key that opens under
    // the last password.
    const auto originalKey = store->privateKey(user, kFirstPassword);
    f.expect(originalKey.has_value(), "the user's key does not open under the first password");

    // One change without loss says how many directory messages a change takes.
    serverkit::Endpoint server = network.start("FS1", 2);
    {
        auto direct = stationOn(server.port, f);
        if (!direct) return report;
        LossRun r = runOnce(*direct, kFirstPassword, passwordAfter(0));
        if (!f.expect(r.status == 0, "the change without loss failed: " + r.code)) return report;
    }
    auto baseline = stopAndCount(network);
    if (!f.expect(baseline.has_value(), "the server reported no counters")) return report;
    report.messagesPerChange = baseline->messages;

    // A fresh process, so that the counters read at the end cover only the changes under loss and
    // not the direct one.
    server = network.start("FS1", 2, server.port);
    dstest::ProxyFaults faults;
    faults.drop = settings.drop;
    faults.duplicate = settings.duplicate;
    faults.reorder = settings.reorder;
    faults.delayMax = settings.delayMax;
    auto proxy = startProxy(server, faults, faults, settings.seed, f);
    if (!proxy) return report;
    auto station = stationOn(proxy->listening().port, f);
    if (!station) return report;
    // Moves on only after a change reported as done. If change 5 fails, the loop ends with
    // completed at 4 and current at "lossy-pass-4"; going on would start from a password that may
    // no longer be the right one.
    std::string current = passwordAfter(0);
    for (unsigned i = 1; i <= settings.changes; ++i) {
        LossRun r = runOnce(*station, current, passwordAfter(i));
        report.runs.push_back(r);
        if (!f.expect(r.status == 0, "change " + std::to_string(i) + " did not complete: status " +
                                         std::to_string(r.status) + " code " + r.code))
            break;
        ++report.completed;
        current = passwordAfter(i);
    }
    report.toServer = proxy->counters(dstest::ProxyDirection::kToServer);
    report.toStation = proxy->counters(dstest::ProxyDirection::kToStation);
    proxy->stop();
    auto underLoss = stopAndCount(network);
    if (!f.expect(underLoss.has_value(), "the server reported no counters under loss")) return report;
    report.server = *underLoss;

    const auto audit = store->audit(user);
    report.auditChanges = changesIn(audit);
    report.auditRefusals = refusalsIn(audit);
    // The 1 is the direct change: after 4 completed ones the audit must show 5. A change that was
    // stored but reported as failed shows up here as one too many.
    f.expect(report.auditChanges == 1 + report.completed, "the audit shows " + std::to_string(report.auditChanges) +
                                                              " changes for " + std::to_string(1 + report.completed));
    f.expect(report.auditRefusals == 0, "the audit shows " + std::to_string(report.auditRefusals) + " refusals");
    // The heart of the test: if a change takes 6 messages, 10 changes must take exactly 60,
    // however many datagrams were repeated. A repeated request answered from the server's cache is
    // counted in resent. After a failed change the sum is not comparable, as it may have stopped
    // halfway.
    if (report.completed == settings.changes)
        f.expect(report.server.messages == report.messagesPerChange * settings.changes,
                 "the server ran " + std::to_string(report.server.messages) + " directory messages for " +
                     std::to_string(settings.changes) + " changes of " + std::to_string(report.messagesPerChange));
    f.expect(store->holds(user, current), "the store does not hold the password of the last change");
    f.expect(store->privateKey(user, current) == originalKey, "the private key is not the original under it");
    f.expect(store->integrityHolds(), "the store fails its integrity check");
    return report;
}

// With bothWays nothing reaches the server; without it requests arrive and only the replies are
// lost. The outcome must be the same, because without a reply the workstation has no connection on
// which to send a directory message.
TotalLossReport runTotalLoss(bool bothWays) {
    TotalLossReport report;
    Findings& f = report.findings;
    serverkit::ServerNetwork network(serverkit::testTree(60, 0));
    network.keepLogs();
    serverkit::Endpoint server = network.start("FS1", 1);
    dstest::ProxyFaults lost, kept;
    lost.drop = 1.0;
    auto proxy = startProxy(server, bothWays ? lost : kept, lost, 1, f);
    if (!proxy) return report;
    // Each try waits a short while: the give-up is the same sixteen tries, sooner.
    auto station = stationOn(proxy->listening().port, f, kShortTryMs);
    if (!station) return report;
    report.run = runOnce(*station, kFirstPassword, "never-stored");
    // Counted as the datagrams reach the proxy, before any is dropped, so this is what the
    // workstation sent even when nothing is passed on.
    report.transmissions = proxy->counters(dstest::ProxyDirection::kToServer).received;
    proxy->stop();
    auto counters = stopAndCount(network);
    if (f.expect(counters.has_value(), "the server reported no counters")) report.server = *counters;

    f.expect(report.run.status == 1, "status " + std::to_string(report.run.status) + ", not 1");
    f.expect(report.run.code == "89FF", "the command printed \"" + report.run.code + "\", not the code 89FF");
    // The workstation tried to make its connection a bounded number of times and then gave up.
    f.expect(report.transmissions == static_cast<std::uint64_t>(platform::requester::kTransmissions),
             std::to_string(report.transmissions) + " datagrams sent, not one per transmission");
    f.expect(report.server.messages == 0, "the server ran " + std::to_string(report.server.messages) + " messages");
    std::string error;
    auto store = StoreView::open(network.store("FS1"), error);
    if (!f.expect(store != nullptr, "no store: " + error)) return report;
    const std::uint32_t user = *store->entryId(kUser);
    // A give-up must leave no trace: the first password still holds, and the audit has not even a
    // refusal.
    f.expect(store->holds(user, kFirstPassword), "the password changed");
    f.expect(store->audit(user).empty(), "the audit holds records");
    return report;
}

std::string describe(const LossReport& r) {
    char line[512];
    double total = 0, longest = 0;
    // The runs include a failed last one, so a stop at the fifth change prints "4 of 5" even if
    // more were asked for, and its time counts in the mean. The direct change is not among them.
    for (const auto& run : r.runs) {
        total += run.seconds;
        longest = std::max(longest, run.seconds);
    }
    std::snprintf(line, sizeof line,
                  "loss: %u of %zu changes completed (mean %.2f s, longest %.2f s); %llu messages per change, %llu "
                  "under loss; server resent %llu replies from its cache; toward the server %llu received, %llu dropped, "
                  "%llu duplicated, %llu reordered; toward the workstation %llu received, %llu dropped, %llu duplicated, "
                  "%llu reordered; audit %zu changes, %zu refusals\n",
                  r.completed, r.runs.size(), r.runs.empty() ? 0.0 : total / static_cast<double>(r.runs.size()), longest,
                  static_cast<unsigned long long>(r.messagesPerChange), static_cast<unsigned long long>(r.server.messages),
                  static_cast<unsigned long long>(r.server.resent), static_cast<unsigned long long>(r.toServer.received),
                  static_cast<unsigned long long>(r.toServer.dropped), static_cast<unsigned long long>(r.toServer.duplicated),
                  static_cast<unsigned long long>(r.toServer.reordered), static_cast<unsigned long long>(r.toStation.received),
                  static_cast<unsigned long long>(r.toStation.dropped),
                  static_cast<unsigned long long>(r.toStation.duplicated),
                  static_cast<unsigned long long>(r.toStation.reordered), r.auditChanges, r.auditRefusals);
    return line + r.findings.text();
}

std::string describe(const TotalLossReport& r) {
    char line[256];
    std::snprintf(line, sizeof line, "total loss: status %d, code %s, after %.2f s and %llu transmissions; server ran %llu messages\n",
                  r.run.status, r.run.code.c_str(), r.run.seconds, static_cast<unsigned long long>(r.transmissions),
                  static_cast<unsigned long long>(r.server.messages));
    return line + r.findings.text();
}

}  // namespace resilience
