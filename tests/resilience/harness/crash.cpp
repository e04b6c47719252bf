/*
 * Kills the server at chosen moments while a workstation changes a password, starts it again and
 * checks that the store, the server and the command agree. runCrashes makes one undisturbed change
 * to learn the first password's successor and the usual duration, then loops over the rounds,
 * carrying the current password from each to the next. Hold stops a change inside its transaction
 * so that the kill can be aimed, and checkRound decides which password survived. The findings
 * gather in the report, which describe turns into text.
 */
#include "harness/crash.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "kit/store_view.h"
#include "bench/compare/temporary_folder.h"
#include "kit/workstation.h"

namespace resilience {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const std::string kUser = "CN=Admin.O=Org";
const std::string kChangeUnanswered = "NWDSChangeObjectPassword returned: 89FF";
constexpr auto kHoldWait = std::chrono::seconds(20);  // a change reaches its transaction well within this
// The held change looks at its hold file every 50 ms; the kill falls within a little more than that
// after the file goes, before or after the commit.
constexpr long kNearCommitMicros = 60000;

enum class Moment { inside, nearCommit, random };

// Rounds count from 1, so eight of them run near, random, random, inside, and the same again: two
// inside, two near the commit, four random.
Moment momentOf(unsigned round) {
    switch (round % 4) {
        case 0: return Moment::inside;
        case 1: return Moment::nearCommit;
        default: return Moment::random;
    }
}

// Round 0 stands for the password the user starts with, not for one set by a change.
std::string passwordOf(unsigned round) { return round == 0 ? "secret" : "crash-pass-" + std::to_string(round); }

// The file that holds a change inside its transaction while it exists (the server's test switch).
class Hold {
public:
    // Needs folder_ to be constructed already, which holds because it is declared before path_.
    Hold() : path_((folder_.path() / "hold").string()) {}
    ~Hold() { release(); }
    void arm() { std::ofstream(path_) << "hold\n"; }
    void release() {
        // With an error code, removing an absent file does not throw; a round near the commit
        // releases twice.
        std::error_code ec;
        fs::remove(path_, ec);
        // A marker left behind would make reached() true at once in the next held round, before
        // its change got there.
        fs::remove(held(), ec);
    }
    bool reached() const { return fs::exists(held()); }
    const std::string& path() const { return path_; }

private:
    std::string held() const { return path_ + ".held"; }
    compare::TemporaryFolder folder_{"dsserver-hold"};
    std::string path_;
};

// Tests the condition before the clock, so it is tried at least once even with a limit of zero.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Exactly one of the two passwords, the store and the server agreeing.
std::optional<bool> checkRound(serverkit::ServerNetwork& network, const serverkit::Endpoint& server,
                               std::uint32_t user, const std::string& from, const std::string& to,
                               const std::optional<Bytes>& originalKey, const std::string& round, Findings& f) {
    std::string error;
    auto store = StoreView::open(network.store("FS1"), error);
    if (!f.expect(store != nullptr, round + "no store: " + error)) return std::nullopt;
    f.expect(store->integrityHolds(), round + "the store fails its integrity check");
    bool hasOld = store->holds(user, from), hasNew = store->holds(user, to);
    // Equal answers mean both or neither, and then there is no surviving password to go on with,
    // so the caller gets no value.
    if (!f.expect(hasOld != hasNew, round + (hasOld ? "both passwords are stored" : "neither password is stored")))
        return std::nullopt;
    const std::string& current = hasNew ? to : from;
    // A key that does not open compares unequal too, since the original is known to have a value.
    f.expect(store->privateKey(user, current) == originalKey, round + "the private key is not the original");

    // Asks the server directly, even when the workstation goes through the proxy, so dropped
    // datagrams do not disturb the check.
    serverkit::DirectoryClient client(server);
    std::int32_t currentVerifies = client.verifyPassword(kUser, current);
    std::int32_t otherVerifies = client.verifyPassword(kUser, hasNew ? from : to);
    f.expect(currentVerifies == 0, round + "the stored password does not verify: " + std::to_string(currentVerifies));
    f.expect(otherVerifies != 0, round + "the other password verifies too");
    return hasNew;
}

}  // namespace

CrashReport runCrashes(const CrashSettings& settings) {
    CrashReport report;
    Findings& f = report.findings;
    Hold hold;
    // The hold file's path is handed to the network here, so hold must exist first.
    serverkit::ServerNetwork network(serverkit::testTree(60, 0), {{"DSSERVER_HOLD_CHANGE", hold.path()}});
    network.keepLogs();
    std::string error;
    std::optional<Bytes> originalKey;
    std::uint32_t user = 0;
    {
        // The original key is taken before any change; each round compares against it.
        auto store = StoreView::open(network.store("FS1"), error);
        if (!f.expect(store != nullptr, "no store: " + error)) return report;
        user = *store->entryId(kUser);
        originalKey = store->privateKey(user, passwordOf(0));
        if (!f.expect(originalKey.has_value(), "the key does not open under the first password")) return report;
    }
    serverkit::Endpoint server = network.start("FS1", 2);
    std::unique_ptr<dstest::LossyProxy> proxy;
    if (settings.drop > 0) {
        dstest::ProxySettings p;
        p.server.port = server.port;
        p.toServer.drop = p.toStation.drop = settings.drop;
        p.seed = settings.seed;
        p.lifetime = std::chrono::hours(24);
        proxy = dstest::LossyProxy::start(p, error);
        if (!f.expect(proxy != nullptr, "the proxy did not start: " + error)) return report;
    }
    // With loss configured the workstation is pointed at the proxy's port, otherwise straight at
    // the server's.
    auto station = Workstation::make({kUser, "FS1", proxy ? proxy->listening().port : server.port}, error);
    if (!f.expect(station != nullptr, "no workstation: " + error)) return report;

    // One change without a kill says how long a change takes; the random moments fall within a little
    // more than that, so some land after the command has ended.
    std::string current = passwordOf(0), next = "crash-pass-0";
    auto started = Clock::now();
    auto first = station->runDspass(current, next);
    report.changeSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!f.expect(first.succeeded(), "the change without a kill failed: " + failureCode(first.output))) return report;
    current = next;
    // The undisturbed change counts as the first, so the audit should show 2 after one more stored
    // change.
    std::size_t changesStored = 1;

    std::mt19937_64 random(settings.seed);
    // In microseconds, up to a quarter beyond the measured time: a change of 0.4 s gives 0 to
    // 500000.
    std::uniform_int_distribution<long> moment(0, static_cast<long>(report.changeSeconds * 1.25e6));
    std::uniform_int_distribution<long> nearCommit(0, kNearCommitMicros);
    for (unsigned i = 1; i <= settings.rounds; ++i) {
        const std::string round = "round " + std::to_string(i) + ": ";
        next = passwordOf(i);
        const Moment when = momentOf(i);
        // Armed before the command starts, or the change could pass the hold point unhindered.
        if (when != Moment::random) hold.arm();
        // The lambda refers to current and next themselves, so neither may be altered until
        // change.get() has returned.
        auto change = std::async(std::launch::async, [&] { return station->runDspass(current, next); });
        if (when != Moment::random) {
            bool reached = waitFor([&] { return hold.reached(); }, kHoldWait);
            f.expect(reached, round + "the change never reached its transaction");
            if (when == Moment::inside) {
                // The hold file stays in place here, so the kill below meets a change that has not
                // been let go.
                ++report.killedInside;
            } else {
                hold.release();
                std::this_thread::sleep_for(std::chrono::microseconds(nearCommit(random)));
                ++report.killedNearCommit;
            }
        } else {
            auto wait = std::chrono::microseconds(moment(random));
            // The wait is also the random delay: it ends early if the command finishes first, and
            // the kill then comes after the change.
            if (change.wait_for(wait) == std::future_status::ready)
                ++report.killedAfter;
            else
                ++report.killedWhileRunning;
        }
        network.kill("FS1");
        // Only after the kill, so a held change cannot slip on to its commit, and before the
        // restart, so the new server finds no hold.
        hold.release();
        {
            // Looks at what the kill left behind, before a restarted server can touch it.
            auto store = StoreView::open(network.store("FS1"), error);
            f.expect(store && store->integrityHolds(), round + "the store after the kill fails its integrity check");
        }
        // The same port again, because the workstation and the proxy were set up with it.
        server = network.start("FS1", 2, server.port);
        // Waits for the command to end, which may be after it has met the restarted server.
        compare::ChildRun run = change.get();
        ++report.rounds;

        auto changed = checkRound(network, server, user, current, next, originalKey, round, f);
        if (!changed) break;
        if (run.succeeded()) {
            ++report.reportedDone;
            // A reported success must be in the store; the reverse is looser, as a failed run may
            // have changed the password if its request went unanswered.
            f.expect(*changed, round + "dspass reported the change done, and the store has the old password");
        } else {
            ++(*changed ? report.failedChanged : report.failedUnchanged);
            const std::string code = failureCode(run.output);
            // A run that printed no code is counted under a description of how it ended.
            ++report.failureCodes[code.empty() ? compare::describe(run) : code];
            f.expect(run.exited && run.status == 1, round + "dspass ended with " + compare::describe(run));
            // Only a change that went unanswered has an outcome the command cannot know.
            const bool unknown = run.output.find(kChangeUnanswered) != std::string::npos;
            if (unknown) ++report.outcomeUnknown;
            f.expect(!*changed || unknown, round + "dspass reported the change failed (" + code + "), yet it is stored");
        }
        if (*changed) {
            // The next round starts from what the store holds, whatever the command reported.
            current = next;
            ++changesStored;
        }
        std::string storeError;
        auto store = StoreView::open(network.store("FS1"), storeError);
        if (store) {
            report.auditChanges = changesIn(store->audit(user));
            // Compared with the changes found in the store, not those reported done, so a change
            // written twice or missing from the audit shows up.
            f.expect(report.auditChanges == changesStored, round + "the audit shows " +
                                                              std::to_string(report.auditChanges) + " changes, the store " +
                                                              std::to_string(changesStored));
        }
        // Later rounds build on this one's password, so the run ends at the first finding.
        if (!f.sound()) break;
    }
    if (proxy) {
        report.toServer = proxy->counters(dstest::ProxyDirection::kToServer);
        report.toStation = proxy->counters(dstest::ProxyDirection::kToStation);
    }
    network.stop("FS1");
    return report;
}

std::string describe(const CrashReport& r) {
    char line[512];
    // Bounded by the size of line: a longer text would be cut, not overrun.
    std::snprintf(line, sizeof line,
                  "crashes: %u rounds (a change takes %.3f s): killed inside the transaction %u, near its commit %u, "
                  "at a random moment while dspass ran %u, after it had ended %u; reported done %u, reported failed "
                  "and unchanged %u, reported failed yet changed %u (the change unanswered, its outcome unknown: %u); "
                  "audit %zu changes\n",
                  r.rounds, r.changeSeconds, r.killedInside, r.killedNearCommit, r.killedWhileRunning, r.killedAfter,
                  r.reportedDone, r.failedUnchanged, r.failedChanged, r.outcomeUnknown, r.auditChanges);
    std::string text = line;
    if (!r.failureCodes.empty()) {
        text += "  failed runs printed:";
        for (const auto& [code, n] : r.failureCodes) text += " " + code + " " + std::to_string(n) + "x";
        text += "\n";
    }
    // Left out when no datagram was counted toward the server.
    if (r.toServer.received != 0) {
        std::snprintf(line, sizeof line, "  through loss: toward the server %llu of %llu datagrams dropped, toward the "
                      "workstation %llu of %llu\n", static_cast<unsigned long long>(r.toServer.dropped),
                      static_cast<unsigned long long>(r.toServer.received), static_cast<unsigned long long>(r.toStation.dropped),
                      static_cast<unsigned long long>(r.toStation.received));
        text += line;
    }
    return text + r.findings.text();
}

}  // namespace resilience
