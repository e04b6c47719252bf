/*
 * Runs a crowd of child processes against a directory network made for the run, then compares what
 * they printed with what the servers stored. runLoad builds the tree as JSON, notes each user's
 * private key, starts the servers and gives each workstation a thread that waits for its child,
 * while a sampler reads the servers' memory. The output of each child is parsed into a
 * StationResult, and the counts are summed into the report. The servers are stopped before the
 * final look at their logs and stores, so those checks see finished work.
 */
#include "harness/load.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "kit/directory_client.h"
#include "kit/postgres_process.h"
#include "kit/server_process.h"
#include "kit/workstation.h"

namespace resilience {
namespace {

using Clock = std::chrono::steady_clock;
// No OU=Sales in the name, so the entry belongs to FS1's partition; its lock and its audit are
// looked for there.
const std::string kTarget = "CN=Target.O=Org";
const std::string kTargetPassword = "target-0";
constexpr const char* kNoAnswer = "89FF";
constexpr const char* kFailedProof = "FD63";
constexpr const char* kLocked = "FD3B";
// The same two outcomes as the audit holds them. The printed code is the number's low 16 bits in
// hex: FD63 is 64867 - 65536 = -669, FD3B is 64827 - 65536 = -709. Change them in pairs, or the
// guessers' counts and the audit's no longer match.
constexpr int kFailedProofCode = -669;
constexpr int kLockedCode = -709;
constexpr auto kSampleEvery = std::chrono::milliseconds(200);
// Memory counts as flat when, after the warm-up (the first fifth of the run: connections made, caches
// filled), it grows by no more than this and a tenth. Under AddressSanitizer the servers' released
// memory waits in its quarantine, so their resident memory is shown and not judged.
constexpr std::uint64_t kFlatSlackKiB = 4096;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsJudged = false;
#else
constexpr bool kMemoryIsJudged = true;
#endif

// The parity decides the partition: 0 gives CN=U0.O=Org, 1 gives CN=U1.OU=Sales.O=Org. serverOf
// must split the same way, or a user would be looked up in a store without its entry.
std::string userName(unsigned i) { return i % 2 == 0 ? "CN=U" + std::to_string(i) + ".O=Org" : "CN=U" + std::to_string(i) + ".OU=Sales.O=Org"; }
// With replication the odd users are put down to FS2A alone, though FS2B serves them too: both
// work on one store, so checking it under one name is enough.
std::string serverOf(unsigned i, bool replicated) { return i % 2 == 0 ? "FS1" : replicated ? "FS2A" : "FS2"; }
// The tree appends "-0" for the first password, and the final check expects "-n" after n stored
// changes.
std::string prefixOf(unsigned i) { return "load-" + std::to_string(i); }

std::string salesServers(const LoadSettings& s) {
    if (!s.replicated)
        return R"({"name": "FS2", "entry": "CN=FS2.OU=Sales.O=Org", "port": 2, "network": "0000D502"})";
    return R"({"name": "FS2A", "entry": "CN=FS2A.OU=Sales.O=Org", "port": 2, "network": "0000D502"},
    {"name": "FS2B", "entry": "CN=FS2B.OU=Sales.O=Org", "port": 3, "network": "0000D502"})";
}

// The uri matters only with replication, where both replicas are given the same store; otherwise
// runLoad leaves it empty.
std::string salesPartition(const LoadSettings& s, const std::string& uri) {
    if (!s.replicated) return R"({"root": "OU=Sales.O=Org", "server": "FS2", "referral": "list"})";
    return R"({"root": "OU=Sales.O=Org", "servers": ["FS2A", "FS2B"], "store": ")" + uri + R"("})";
}

// Pastes text without escaping, so names, passwords and the uri must hold no quote or backslash.
// The guessed user comes first and each further user brings its own leading comma, which keeps the
// list valid even with no stations. The window and the lock last an hour, far beyond the default
// run of 3 s, so the lock still holds at the last check.
std::string tree(const LoadSettings& s, const std::string& uri) {
    std::string users = "{\"name\": \"" + kTarget + "\", \"password\": \"" + kTargetPassword + "\"}";
    for (unsigned i = 0; i < s.stations; ++i)
        users += ",\n    {\"name\": \"" + userName(i) + "\", \"password\": \"" + prefixOf(i) + "-0\"}";
    return R"({
  "settings": {"challenge_seconds": 60, "key_bits": 512,
               "lockout": {"attempts": )" + std::to_string(s.lockAttempts) + R"(, "window_seconds": 3600, "lock_seconds": 3600}},
  "servers": [
    {"name": "FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "0000D501"},
    )" + salesServers(s) + R"(
  ],
  "partitions": [
    {"root": "O=Org", "server": "FS1"},
    )" + salesPartition(s, uri) + R"(
  ],
  "users": [
    )" + users + R"(
  ]
})";
}

// What one workstation printed.
struct StationResult {
    bool ran = false;
    std::string error;
    std::vector<std::pair<std::string, std::string>> calls;  // kind, code
    std::vector<double> verifyMs, changeMs;
    // The number in the last password is changes plus adopted; unknown says that one more may have
    // been stored.
    unsigned changes = 0, adopted = 0, unknown = 0;
    // Starts at 1, so that a clean heap has to be reported by the child and is not assumed.
    std::size_t heapLive = 1, heapPeak = 0;
};

// Reads words, not lines: a known word is followed by its counts, and any other is taken as a
// call's kind, followed by code and microseconds. "change 0000 1500" thus gives one call and a
// latency of 1.5 ms. A new summary word needs a branch here, or it would be read as a call.
StationResult parse(const compare::ChildRun& run) {
    StationResult r;
    if (!run.succeeded()) {
        r.error = compare::describe(run) + ": " + run.output.substr(0, 200);
        return r;
    }
    std::istringstream in(run.output);
    std::string kind;
    bool summary = false;
    while (in >> kind) {
        if (kind == "changes") {
            in >> r.changes;
        } else if (kind == "adopted") {
            in >> r.adopted;
        } else if (kind == "unknown") {
            in >> r.unknown;
        } else if (kind == "heap") {
            in >> r.heapLive >> r.heapPeak;
            // The heap figures mark the output as complete. A child that exits well without them
            // is still treated as not run, because its counts may be cut short.
            summary = true;
        } else {
            std::string code;
            long long micros = 0;
            in >> code >> micros;
            r.calls.emplace_back(kind, code);
            // Calls that failed stay out of the latencies: a refusal or a timeout says nothing
            // about how long a successful call takes.
            if (code == "0000") (kind == "change" ? r.changeMs : r.verifyMs).push_back(static_cast<double>(micros) / 1000.0);
        }
    }
    r.ran = summary;
    if (!summary) r.error = "no summary: " + run.output.substr(0, 200);
    return r;
}

Latencies latencies(std::vector<double> v) {
    Latencies l;
    l.count = v.size();
    // Needed before the percentiles: with no values, size() - 1 would wrap round to a huge index.
    if (v.empty()) return l;
    std::sort(v.begin(), v.end());
    // Nearest rank: p * (n - 1) rounded to an index. For 10 values p50 gives 4.5 + 0.5 = 5, p90
    // gives 8.6 cut to 8, and p99 gives 9.41 cut to 9, so with few calls p99 is simply the
    // maximum.
    auto at = [&](double p) { return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))]; };
    l.p50 = at(0.5);
    l.p90 = at(0.9);
    l.p99 = at(0.99);
    l.max = v.back();
    return l;
}

// Samples the servers' resident memory until told to stop.
class MemorySampler {
public:
    MemorySampler(std::map<std::string, int> pids, double seconds)
        : pids_(std::move(pids)), warmUp_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds / 5))),
          thread_([this] { loop(); }) {}
    ~MemorySampler() { finish(); }
    // Joins before it reads samples_, which has no lock and belongs to the thread until then. A
    // second call finds nothing to join, so the destructor can follow an explicit finish. The wait
    // can last about one sampling pause.
    std::map<std::string, MemorySamples> finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return samples_;
    }

private:
    void loop() {
        while (!stop_) {
            bool warm = Clock::now() >= warmUp_;
            for (const auto& [name, pid] : pids_) {
                std::uint64_t kib = residentKiB(pid);
                // A reading of 0 is skipped, because 0 in first and afterWarmUp means "not yet
                // taken".
                if (kib == 0) continue;
                MemorySamples& m = samples_[name];
                if (m.samples++ == 0) m.first = kib;
                if (warm && m.afterWarmUp == 0) m.afterWarmUp = kib;
                m.last = kib;
                m.peak = std::max(m.peak, kib);
            }
            std::this_thread::sleep_for(kSampleEvery);
        }
    }

    std::map<std::string, int> pids_;
    Clock::time_point warmUp_;
    std::map<std::string, MemorySamples> samples_;
    std::atomic<bool> stop_{false};
    // Must stay the last member: members are built in the order of their declaration, and loop
    // uses all the others as soon as the thread starts.
    std::thread thread_;
};

}  // namespace

LoadReport runLoad(const LoadSettings& settings) {
    LoadReport report;
    Findings& f = report.findings;
    report.stations = settings.stations;
    report.replicated = settings.replicated;
    report.guessers = settings.guessers;
    std::string error, uri;
    if (settings.replicated) {
        serverkit::PostgresServer* postgres = serverkit::sharedPostgres(error);
        auto database = postgres ? serverkit::newDatabase(*postgres, error) : std::nullopt;
        // One check covers both a missing server and a failed database, and only past it may
        // postgres be dereferenced.
        if (!f.expect(database.has_value(), "no PostgreSQL: " + error)) return report;
        uri = postgres->uri(*database);
    }
    const std::vector<std::string> servers =
        settings.replicated ? std::vector<std::string>{"FS1", "FS2A", "FS2B"} : std::vector<std::string>{"FS1", "FS2"};
    // The stores to check: one per partition.
    const std::vector<std::string> stores = {"FS1", serverOf(1, settings.replicated)};
    serverkit::ServerNetwork network(tree(settings, uri));
    network.keepLogs();

    // The keys as they were, to be found unchanged under the last passwords.
    std::map<unsigned, Bytes> keys;
    // Read before the servers start, under the first passwords. A key that does not open is kept
    // as empty bytes; if it does not open at the end either, the comparison still fails, since an
    // empty optional equals no value.
    for (const auto& server : stores) {
        auto store = StoreView::open(network.store(server), error);
        if (!f.expect(store != nullptr, "no store: " + error)) return report;
        for (unsigned i = 0; i < settings.stations; ++i)
            if (serverOf(i, settings.replicated) == server)
                keys[i] = store->privateKey(*store->entryId(userName(i)), prefixOf(i) + "-0").value_or(Bytes{});
    }
    std::map<std::string, serverkit::Endpoint> endpoints;
    for (const auto& server : servers) endpoints[server] = network.start(server, settings.workers);
    serverkit::Endpoint fs1 = endpoints["FS1"];

    std::vector<std::unique_ptr<Workstation>> stations;
    // Indices below settings.stations are the ordinary users, the rest are guessers sharing
    // kTarget. The same index later selects the run and the result, so this order must hold. All
    // are pointed at FS1, even the odd users whose entries lie in the Sales partition.
    for (unsigned i = 0; i < settings.stations + settings.guessers; ++i) {
        const std::string user = i < settings.stations ? userName(i) : kTarget;
        stations.push_back(Workstation::make({user, "FS1", fs1.port}, error));
        if (!f.expect(stations.back() != nullptr, "no workstation: " + error)) return report;
    }

    // Sized before the threads start: each writes only its own element, and the vector is not
    // moved under them, so no lock is needed.
    std::vector<compare::ChildRun> runs(stations.size());
    std::vector<std::thread> threads;
    const std::string seconds = std::to_string(settings.seconds), every = std::to_string(settings.changeEvery);
    auto started = Clock::now();
    {
        std::map<std::string, int> pids;
        for (const auto& server : servers)
            if (server != "FS2A") pids[server] = network.pid(server);  // FS2A is killed: its memory is not judged
        MemorySampler sampler(pids, settings.seconds);
        for (unsigned i = 0; i < stations.size(); ++i) {
            bool guess = i >= settings.stations;
            // i and guess are copied because they change or end with the loop turn; what is taken
            // by reference outlives the threads, which are joined in this same block.
            threads.emplace_back([&, i, guess] {
                runs[i] = compare::runChild({{LOAD_STATION_BINARY, "--seconds", seconds, "--mode", guess ? "guess" : "change",
                                              "--prefix", guess ? "target" : prefixOf(i), "--change-every", every,
                                              "--resync", settings.replicated ? "1" : "0"},
                                             {"DSPASS_STATION=" + stations[i]->folder().string()},
                                             {},
                                             true});
            });
        }
        if (settings.replicated) {
            // Both moments count from the common start, not from each other: with 3 s the kill
            // falls at 1 s and the restart at 2 s. The restart takes the old port again, where the
            // others expect FS2A.
            auto third = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.seconds / 3));
            std::this_thread::sleep_until(started + third);
            network.kill("FS2A");
            std::this_thread::sleep_until(started + 2 * third);
            network.start("FS2A", settings.workers, endpoints["FS2A"].port);
        }
        for (auto& t : threads) t.join();
        // Taken before finish, whose wait for the sampler would otherwise lengthen the run and
        // lower the rates.
        report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        report.memory = sampler.finish();
    }
    // With 40000 KiB after the warm-up, up to 40000 + 4096 + 4000 = 48096 KiB pass. A server
    // without a sample after the warm-up fails too, since nothing was measured.
    for (const auto& [name, m] : report.memory)
        f.expect(!kMemoryIsJudged || (m.afterWarmUp != 0 && m.last <= m.afterWarmUp + kFlatSlackKiB + m.afterWarmUp / 10),
                 name + ": resident memory grew from " + std::to_string(m.afterWarmUp) + " KiB to " + std::to_string(m.last));

    std::vector<double> verifyMs, changeMs;
    std::map<unsigned, StationResult> resultOf;
    for (unsigned i = 0; i < stations.size(); ++i) {
        StationResult r = parse(runs[i]);
        const std::string who = "workstation " + std::to_string(i) + ": ";
        // A workstation without a complete output gets no entry in resultOf, and the store checks
        // below then pass over its user.
        if (!f.expect(r.ran, who + r.error)) continue;
        f.expect(r.heapLive == 0, who + std::to_string(r.heapLive) + " far heap blocks left");
        report.heapPeak = std::max<std::uint64_t>(report.heapPeak, r.heapPeak);
        for (const auto& [kind, code] : r.calls) {
            if (code == kNoAnswer) ++report.unanswered;
            if (kind == "resync") continue;  // the workstation asking whether a change happened
            // With a replica killed on purpose a lost call is no failure. Without replication the
            // same code falls through to the failures.
            if (settings.replicated && code == kNoAnswer) {
                ++(kind == "change" ? report.changes : report.verifications);
                continue;
            }
            if (kind == "guess") {
                // Only the two refusals are expected. Anything else is a failure, above all 0000,
                // which would mean that a wrong password was accepted.
                ++report.guesses;
                if (code == kFailedProof) ++report.guessesRefused;
                else if (code == kLocked) ++report.guessesLocked;
                else ++report.failures["guess " + code];
            } else {
                ++(kind == "change" ? report.changes : report.verifications);
                if (code != "0000") ++report.failures[kind + " " + code];
            }
        }
        verifyMs.insert(verifyMs.end(), r.verifyMs.begin(), r.verifyMs.end());
        changeMs.insert(changeMs.end(), r.changeMs.begin(), r.changeMs.end());
        report.adopted += r.adopted;
        if (i < settings.stations) resultOf[i] = r;
    }
    report.verify = latencies(std::move(verifyMs));
    report.change = latencies(std::move(changeMs));
    f.expect(settings.replicated || report.unanswered == 0, std::to_string(report.unanswered) + " calls went unanswered");
    // One finding per kind and code with its count, so a fault hit by many workstations does not
    // flood the report.
    for (const auto& [what, n] : report.failures) f.expect(false, std::to_string(n) + " times " + what);

    // The guessed account: the right password is refused now, and every refusal was counted.
    {
        serverkit::DirectoryClient client(fs1);
        std::int32_t right = client.verifyPassword(kTarget, kTargetPassword);
        // Fewer guesses prove nothing, as the lock may not have been reached. With 5 attempts and
        // 4 guessers up to 8 guesses can be refused as wrong, so the check applies from 9 on.
        if (report.guesses >= settings.lockAttempts + settings.guessers)
            f.expect(right == kLockedCode, "the guessed account is not locked: " + std::to_string(right));
    }
    for (const auto& server : servers) network.stop(server);
    for (const auto& server : servers)
        if (auto c = lastCounters(network.log(server))) report.messages += c->messages;

    for (const auto& server : stores) {
        auto store = StoreView::open(network.store(server), error);
        if (!f.expect(store != nullptr, "no store: " + error)) continue;
        f.expect(store->integrityHolds(), server + ": the store fails its integrity check");
        for (unsigned i = 0; i < settings.stations; ++i) {
            if (serverOf(i, settings.replicated) != server || resultOf.count(i) == 0) continue;
            const std::uint32_t user = *store->entryId(userName(i));
            const StationResult& r = resultOf[i];
            // A change whose answer was lost as the time ran out may have been stored: then it is the last.
            unsigned made = r.changes + r.adopted;
            // After 12 changes and 1 adopted, made is 13; if the store already holds "-14", the
            // open change went through and made becomes 14. At most one can be open, as a
            // workstation makes its calls one after another.
            if (r.unknown != 0 && store->holds(user, prefixOf(i) + "-" + std::to_string(made + 1))) ++made;
            const std::string last = prefixOf(i) + "-" + std::to_string(made);
            const std::string who = userName(i) + ": ";
            f.expect(store->holds(user, last), who + "the store does not hold the password of its last change");
            // Equality catches both directions: a change lost from the audit and one that was
            // carried out twice.
            f.expect(changesIn(store->audit(user)) == made,
                     who + "the audit shows " + std::to_string(changesIn(store->audit(user))) + " changes, the workstation made " +
                         std::to_string(r.changes) + " and found " + std::to_string(made - r.changes) + " more stored");
            f.expect(store->privateKey(user, last) == keys[i], who + "the private key is not the original");
        }
        if (server != "FS1") continue;
        auto audit = store->audit(*store->entryId(kTarget));
        std::uint64_t refused = 0, locked = 0;
        for (const auto& a : audit) {
            refused += a.outcome == kFailedProofCode ? 1 : 0;
            locked += a.outcome == kLockedCode ? 1 : 0;
        }
        f.expect(refused == report.guessesRefused, "the audit counts " + std::to_string(refused) + " refused proofs, the guessers " +
                                                       std::to_string(report.guessesRefused));
        // Not an equality: the check with the right password above is a further try on the locked
        // account that no guesser counted.
        f.expect(locked >= report.guessesLocked, "the audit counts " + std::to_string(locked) + " refusals of the locked account, the guessers " +
                                                     std::to_string(report.guessesLocked));
        // Guesses already under way when the account locked may still be refused as wrong: one per
        // other guesser at most.
        if (report.guesses >= settings.lockAttempts + settings.guessers)
            f.expect(report.guessesRefused >= settings.lockAttempts &&
                         report.guessesRefused <= settings.lockAttempts + settings.guessers - 1,
                     std::to_string(report.guessesRefused) + " guesses refused as wrong before the lock held, for " +
                         std::to_string(settings.lockAttempts) + " attempts and " + std::to_string(settings.guessers) +
                         " guessers");
    }
    return report;
}

std::string describe(const LoadReport& r) {
    std::string out;
    char line[512];
    const double calls = static_cast<double>(r.verifications + r.changes + r.guesses);
    std::snprintf(line, sizeof line,
                  "load: %u workstations and %u guessers for %.1f s against FS1 and FS2%s: %llu verifications, %llu changes, "
                  "%llu guesses (%llu refused as wrong, %llu as locked), %llu unanswered, %llu stored without their answer\n",
                  r.stations, r.guessers, r.seconds, r.replicated ? " (two replicas, one killed and restarted)" : "",
                  static_cast<unsigned long long>(r.verifications),
                  static_cast<unsigned long long>(r.changes), static_cast<unsigned long long>(r.guesses),
                  static_cast<unsigned long long>(r.guessesRefused), static_cast<unsigned long long>(r.guessesLocked),
                  static_cast<unsigned long long>(r.unanswered), static_cast<unsigned long long>(r.adopted));
    out += line;
    // The two rates come from the two ends: calls as the workstations printed them, messages as
    // the servers counted them. The lower bound on the seconds avoids a division by zero in a
    // report that ended early.
    std::snprintf(line, sizeof line, "  %.0f calls/s, %.0f directory requests/s at the servers\n", calls / std::max(r.seconds, 1e-9),
                  static_cast<double>(r.messages) / std::max(r.seconds, 1e-9));
    out += line;
    for (const auto& [what, l] : {std::pair<const char*, const Latencies&>{"verification", r.verify}, {"change", r.change}}) {
        std::snprintf(line, sizeof line, "  %s latency (%zu): p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, l.count,
                      l.p50, l.p90, l.p99, l.max);
        out += line;
    }
    for (const auto& [name, m] : r.memory) {
        std::snprintf(line, sizeof line, "  %s resident: %llu KiB at the start, %llu after warm-up, %llu at the end, peak %llu (%zu samples)\n",
                      name.c_str(), static_cast<unsigned long long>(m.first), static_cast<unsigned long long>(m.afterWarmUp),
                      static_cast<unsigned long long>(m.last), static_cast<unsigned long long>(m.peak), m.samples);
        out += line;
    }
    std::snprintf(line, sizeof line, "  a workstation's far heap peaked at %llu bytes\n", static_cast<unsigned long long>(r.heapPeak));
    out += line;
    return out + r.findings.text();
}

}  // namespace resilience
