// The password change against another directory's password tool, both timed as whole processes in the
// same run: ldappasswd binding simply and sending the password modify extended operation to a
// temporary slapd, and dspass verifying and changing on the network of --station (bench/compare/run
// brings up the demo network for it) or else against a temporary dsserver of the run's own. Apart
// from that: dspass's start-up to its first prompt beside /bin/true, in an empty current directory
// and in one of many entries; and with the same number of concurrent clients slapd's simple binds
// per second beside dsserver's whole verifications per second, each server's own CPU per operation
// beside. Both loads are the same shape: every client its own connection and one operation at a time,
// the clients run as fibers on half the cores' threads, so that the load costs what its packets cost
// and not a thread's sleep and wake-up per reply; dsserver gets a worker for each core left.
//
// Every comparison is paired: the two sides run one after the other, their order alternating from
// pair to pair, and the ratio is taken within each pair, so that the machine's drift in speed lands
// on both sides of a ratio alike. A ratio reported is the median of the pairs' ratios.
//   bench_compare [--runs N] [--rounds N] [--clients N] [--client-threads N] [--workers N] [--bind-seconds S] [--station DIR --passwords FILE]
//                 [--dspass PATH] [--dsserver PATH] [--benchmark_... options]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare/child_process.h"
#include "bench/compare/dspass_runs.h"
#include "bench/compare/dsserver_side.h"
#include "bench/compare/ldap_connection.h"
#include "bench/compare/ldap_message.h"
#include "bench/compare/temporary_folder.h"
#include "bench/compare/temporary_slapd.h"
#include "bench/compare/timed_load.h"
#include "support/fiber_clients.h"

namespace {

namespace fs = std::filesystem;
using compare::ChildRun;
using Clock = std::chrono::steady_clock;

constexpr const char* kLdappasswd = "/usr/bin/ldappasswd";
constexpr const char* kTrue = "/bin/true";
constexpr int kUsageStatus = 2;
// The entries of the crowded current directory a start-up runs in.
constexpr int kCrowdedEntries = 20000;

struct Options {
    int runs = 40;    // pairs of whole processes
    int rounds = 3;   // pairs of bind and verification windows
    int clients = 64;
    int clientThreads = 0;  // the threads the clients run on as fibers; 0: half the cores
    int workers = 0;        // dsserver's workers; 0: the cores the load leaves
    double bindSeconds = 2;
    compare::DspassNetwork network{DSPASS_BINARY, DSPASS_DSSERVER, {}, {}};
};

// Per-process figures of one benchmark, for the side-by-side summary.
struct Samples {
    std::vector<double> wallMs, cpuMs;
    std::string skipped;
    bool stopped = false;
};

struct BindFigures {
    double perSecond = 0, p50Ms = 0, p99Ms = 0, serverCpuUs = 0;
    uint64_t binds = 0;
    std::string skipped;
};

// The ratios of each pair of one comparison, in wall time and in CPU.
struct PairRatios {
    std::vector<double> wall, cpu;
};

Options options;

// The load's threads: both servers' clients run on as many, so that neither load costs more than the other.
unsigned loadThreads() {
    if (options.clientThreads > 0) return static_cast<unsigned>(options.clientThreads);
    return dstest::loadThreadsBesideAServer();
}

// The servers share the machine with their load: dsserver gets a worker for each core the load's
// threads leave (slapd keeps its own configured threads).
unsigned serverWorkers() {
    if (options.workers > 0) return static_cast<unsigned>(options.workers);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores > loadThreads() ? cores - loadThreads() : 1;
}
std::map<std::string, Samples> samples;
std::map<std::string, PairRatios> ratios;
std::vector<BindFigures> bindRounds;
std::vector<compare::VerificationFigures> verificationRounds;
std::string bindsSkipped;
std::string verificationsSkipped;
std::unique_ptr<compare::TemporarySlapd> slapd;
std::unique_ptr<compare::TemporaryNetwork> dsserverNetwork;  // the run's own dsserver
unsigned dsserverPassword = 0;                              // the user's password there: password(k)
std::unique_ptr<compare::LoggedInStation> startupStation;
std::unique_ptr<compare::TemporaryFolder> emptyFolder, crowdedFolder;  // current directories of the start-ups
Clock::time_point foldersMade;
// How long a current directory has stayed as it is before it is timed: a user's has, mostly, and the
// command reads a folder that has just changed again at each search.
constexpr auto kFolderAge = std::chrono::seconds(3);
int slapdCurrent = 0;   // which of slapd's two passwords the user has now
int dspassCurrent = 0;  // the same for the demo network's user
std::array<std::string, 2> dspassPasswords;

// What a stop signal must not leave behind: the server's process and the run's folders.
struct Leftovers {
    std::mutex mutex;
    pid_t server = -1;
    std::vector<fs::path> folders;
} leftovers;

// Blocks the stop signals in every thread to come, and takes them in one of its own: it kills the
// server, removes the folders and ends the run.
void endCleanlyOnStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::thread([stop] {
        int sig = 0;
        if (sigwait(&stop, &sig) != 0) return;
        std::lock_guard lock(leftovers.mutex);
        if (leftovers.server > 0 && ::kill(leftovers.server, SIGKILL) == 0) ::waitpid(leftovers.server, nullptr, 0);
        std::error_code ec;
        for (const fs::path& folder : leftovers.folders) fs::remove_all(folder, ec);
        std::fprintf(stderr, "bench_compare: stopped by signal %d\n", sig);
        std::_Exit(128 + sig);
    }).detach();
}

void leaveNothingBehind(pid_t server, const fs::path& folder) {
    std::lock_guard lock(leftovers.mutex);
    if (server > 0) leftovers.server = server;
    leftovers.folders.push_back(folder);
}

double milliseconds(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}


// The last line a failed run printed, which names its code.
std::string lastLine(const std::string& output) {
    std::size_t end = output.find_last_not_of("\n");
    if (end == std::string::npos) return {};
    std::size_t start = output.rfind('\n', end);
    return output.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Keeps one timed process of a pair. A failed one stops the benchmark: after a change that failed the
// password may be either, so the runs after it would only fail as well.
bool keep(benchmark::State& state, const std::string& name, const ChildRun& run, bool mustSucceed) {
    Samples& s = samples[name];
    if (!run.started || (mustSucceed && !run.succeeded())) {
        s.skipped = compare::describe(run);
        if (std::string last = lastLine(run.output); !last.empty()) s.skipped += ": " + last;
        state.SkipWithError((name + ": " + s.skipped).c_str());
        s.stopped = true;
        return false;
    }
    s.wallMs.push_back(milliseconds(run.wall));
    s.cpuMs.push_back(std::chrono::duration<double, std::milli>(run.cpu).count());
    return true;
}

// True when an earlier run of the benchmark failed; this one is then skipped.
bool stopped(benchmark::State& state, const std::string& name) {
    if (!samples[name].stopped) return false;
    state.SkipWithError((name + ": stopped after a failed run").c_str());
    return true;
}

void skip(benchmark::State& state, const std::string& name, const std::string& why) {
    for (auto _ : state) state.SkipWithError(why.c_str());
    samples[name].skipped = why;
}

// The ratio of the last samples of two benchmarks, for the pair just run.
void pairUp(const std::string& comparison, const std::string& over, const std::string& under) {
    const Samples &a = samples[over], &b = samples[under];
    if (a.wallMs.empty() || b.wallMs.empty()) return;
    ratios[comparison].wall.push_back(a.wallMs.back() / std::max(b.wallMs.back(), 1e-9));
    ratios[comparison].cpu.push_back(a.cpuMs.back() / std::max(b.cpuMs.back(), 1e-3));
}

// Runs the steps in an order that turns by one from pair to pair.
void inTurn(std::int64_t pair, std::vector<std::function<void()>> steps) {
    const auto n = static_cast<std::int64_t>(steps.size());
    for (std::int64_t i = 0; i < n; ++i) steps[static_cast<std::size_t>((pair + i) % n)]();
}

double totalSeconds(std::initializer_list<const char*> names) {
    double ms = 0;
    for (const char* name : names)
        if (!samples[name].wallMs.empty()) ms += samples[name].wallMs.back();
    return ms / 1000;
}

// /bin/true, and dspass to its first prompt in an empty current directory and in a crowded one.
void startupPairs(benchmark::State& state) {
    std::this_thread::sleep_until(foldersMade + kFolderAge);
    std::int64_t pair = 0;
    for (auto _ : state) {
        if (stopped(state, "true")) continue;
        auto dspassIn = [&](const char* name, const compare::TemporaryFolder& folder) {
            return [&state, name, &folder] {
                keep(state, name, compare::runDspassToFirstPrompt(options.network.dspass, startupStation->folder(), folder.path()),
                     false);
            };
        };
        inTurn(pair++, {[&] { keep(state, "true", compare::runChild({{kTrue}, {}, {}, false}), true); },
                        dspassIn("dspass start-up", *emptyFolder), dspassIn("dspass start-up, crowded", *crowdedFolder)});
        pairUp("start-up / true", "dspass start-up", "true");
        pairUp("crowded / empty directory", "dspass start-up, crowded", "dspass start-up");
        state.SetIterationTime(totalSeconds({"true", "dspass start-up", "dspass start-up, crowded"}));
    }
}

// Binds as the user with its password now and asks for it to be changed to the other one.
void ldappasswdChange(benchmark::State& state) {
    const auto& files = slapd->passwordFiles();
    ChildRun run = compare::runChild({{kLdappasswd, "-x", "-H", slapd->uri(), "-D", slapd->userDn(), "-y",
                                       files[slapdCurrent].string(), "-t", files[slapdCurrent].string(), "-T",
                                       files[1 - slapdCurrent].string()},
                                      {},
                                      {},
                                      true});
    if (keep(state, "ldappasswd", run, true)) slapdCurrent = 1 - slapdCurrent;
}

void dspassChange(benchmark::State& state) {
    if (options.network.station.empty()) {
        ChildRun run = compare::runDspassChange(options.network.dspass, dsserverNetwork->station(),
                                                compare::TemporaryNetwork::password(dsserverPassword),
                                                compare::TemporaryNetwork::password(dsserverPassword + 1));
        if (keep(state, "dspass", run, true)) ++dsserverPassword;
        return;
    }
    ChildRun run = compare::runDspassChange(options.network, dspassPasswords[dspassCurrent], dspassPasswords[1 - dspassCurrent]);
    if (keep(state, "dspass", run, true)) dspassCurrent = 1 - dspassCurrent;
}

// One ldappasswd change and one dspass change, whichever of them can run here.
void changePairs(benchmark::State& state) {
    std::int64_t pair = 0;
    for (auto _ : state) {
        std::vector<std::function<void()>> steps;
        if (slapd && samples["ldappasswd"].skipped.empty()) steps.push_back([&] {
            if (!stopped(state, "ldappasswd")) ldappasswdChange(state);
        });
        if (samples["dspass"].skipped.empty()) steps.push_back([&] {
            if (!stopped(state, "dspass")) dspassChange(state);
        });
        inTurn(pair++, steps);
        pairUp("dspass / ldappasswd", "dspass", "ldappasswd");
        state.SetIterationTime(totalSeconds({"ldappasswd", "dspass"}));
    }
}

// Every client its own connection, the clients run as fibers on the load's threads; they start
// together and bind for the set time.
BindFigures slapdBinds(std::string& error) {
    std::vector<std::unique_ptr<compare::LdapConnection>> connections;
    for (int i = 0; i < options.clients; ++i) {
        auto c = compare::LdapConnection::open(slapd->port(), error);
        if (!c) return {};
        connections.push_back(std::move(c));
    }
    const std::string& password = slapd->passwords()[slapdCurrent];
    const compare::TimedLoad run = compare::runTimedLoad(
        static_cast<unsigned>(connections.size()), loadThreads(), options.bindSeconds, slapd->pid(),
        [&](unsigned i) { return connections[i]->simpleBind(slapd->userDn(), password) == compare::ldap::kSuccess; },
        true);
    if (run.failed != 0) {
        error = "a bind failed";
        return {};
    }
    BindFigures f;
    f.binds = run.sortedMs.size();
    f.perSecond = static_cast<double>(f.binds) / run.seconds;
    f.serverCpuUs = f.binds == 0 ? 0 : run.serverCpuSeconds * 1e6 / static_cast<double>(f.binds);
    f.p50Ms = compare::percentileOfSorted(run.sortedMs, 0.5);
    f.p99Ms = compare::percentileOfSorted(run.sortedMs, 0.99);
    return f;
}

// As many workstations as slapd's clients, each verifying for the same time: six requests and an RSA
// operation at the server each time, against slapd's one-request bind. A window of each in a round,
// their order alternating.
void bindRoundsAgainstVerifications(benchmark::State& state) {
    std::int64_t round = 0;
    for (auto _ : state) {
        BindFigures binds;
        compare::VerificationFigures verifications;
        std::string error;
        inTurn(round++, {[&] { binds = slapdBinds(error); },
                         [&] {
                             verifications = dsserverNetwork->verifyConcurrently(static_cast<unsigned>(options.clients),
                                                                                 loadThreads(), options.bindSeconds,
                                                                                 dsserverPassword);
                         }});
        if (!error.empty() || binds.binds == 0) {
            bindsSkipped = error.empty() ? "no bind" : error;
            return state.SkipWithError(bindsSkipped.c_str());
        }
        if (verifications.refused != 0 || verifications.verifications == 0) {
            verificationsSkipped = "a verification was refused";
            return state.SkipWithError(verificationsSkipped.c_str());
        }
        bindRounds.push_back(binds);
        verificationRounds.push_back(verifications);
        ratios["verifications / binds"].wall.push_back(verifications.perSecond / binds.perSecond);
        state.SetIterationTime(2 * options.bindSeconds);
        state.counters["binds_per_second"] = binds.perSecond;
        state.counters["verifications_per_second"] = verifications.perSecond;
    }
}

void registerPairs(const char* name, void (*run)(benchmark::State&), int pairs, benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name, run)->Iterations(pairs)->UseManualTime()->Unit(unit);
}

void registerSkipped(const char* name, const std::string& sample, const std::string& why) {
    benchmark::RegisterBenchmark(name, [sample, why](benchmark::State& s) { skip(s, sample, why); })->Iterations(1);
}

// The dspass start-up runs on a copy of the sample workstation whose user is logged in, in an empty
// current directory and in one of many entries (none of them a rule table).
std::string prepareStartup() {
    std::string error;
    startupStation = compare::LoggedInStation::make(DSPASS_SAMPLE_STATION, DSPASS_LOGIN_RECORD, error);
    if (!startupStation) return error;
    leaveNothingBehind(-1, startupStation->folder());
    emptyFolder = std::make_unique<compare::TemporaryFolder>("compare_empty");
    crowdedFolder = std::make_unique<compare::TemporaryFolder>("compare_crowded");
    for (const auto* folder : {emptyFolder.get(), crowdedFolder.get()}) {
        if (folder->path().empty()) return folder->error();
        leaveNothingBehind(-1, folder->path());
    }
    for (int i = 0; i < kCrowdedEntries; ++i) {
        std::FILE* f = std::fopen((crowdedFolder->path() / ("entry" + std::to_string(i) + ".dat")).c_str(), "w");
        if (f == nullptr) return "cannot fill " + crowdedFolder->path().string();
        std::fclose(f);
    }
    foldersMade = Clock::now();
    ChildRun check = compare::runChild({{options.network.dspass.string()},
                                        {"DSPASS_STATION=" + startupStation->folder().string()},
                                        {},
                                        true},
                                       crowdedFolder->path().string());
    if (check.output.find(compare::kFirstPrompt) == std::string::npos)
        return "dspass did not reach its first prompt: " + compare::describe(check) + ": " + lastLine(check.output);
    return {};
}

void registerAll() {
    if (std::string error = prepareStartup(); error.empty())
        registerPairs("startup/paired", startupPairs, options.runs, benchmark::kMillisecond);
    else
        registerSkipped("startup/paired", "dspass start-up", error);

    std::string slapdError;
    slapd = compare::TemporarySlapd::start({}, slapdError);
    if (slapd) leaveNothingBehind(slapd->pid(), slapd->folder());
    if (!slapd)
        samples["ldappasswd"].skipped = slapdError;
    else if (::access(kLdappasswd, X_OK) != 0)
        samples["ldappasswd"].skipped = std::string("no ") + kLdappasswd + ": run bench/compare/setup";

    // The verifications run against a temporary dsserver of the run's own; so does the change when no
    // network of the user's own was given.
    std::string unavailable;
    dsserverNetwork = compare::TemporaryNetwork::start(DSPASS_LOGIN_RECORD, serverWorkers(), verificationsSkipped);
    if (dsserverNetwork) leaveNothingBehind(dsserverNetwork->serverPid(), dsserverNetwork->folder());
    if (options.network.station.empty()) {
        unavailable = verificationsSkipped;
    } else {
        unavailable = compare::wholeChangeUnavailable(options.network);
        if (unavailable.empty()) compare::readPasswords(options.network.passwords, dspassPasswords, unavailable);
    }
    if (!unavailable.empty()) samples["dspass"].skipped = unavailable;
    if (samples["ldappasswd"].skipped.empty() || samples["dspass"].skipped.empty())
        registerPairs("change/paired", changePairs, options.runs, benchmark::kMillisecond);

    if (!slapd) bindsSkipped = slapdError;
    const std::string name = "binds-and-verifications/paired/clients:" + std::to_string(options.clients);
    if (slapd && dsserverNetwork) registerPairs(name.c_str(), bindRoundsAgainstVerifications, options.rounds, benchmark::kSecond);
}

// A change left the demo network's user with the other password: one more, untimed, puts it back.
void restoreDspassPassword() {
    if (options.network.station.empty() || dspassCurrent == 0) return;
    ChildRun back = compare::runDspassChange(options.network, dspassPasswords[1], dspassPasswords[0]);
    if (back.succeeded())
        dspassCurrent = 0;
    else
        std::fprintf(stderr, "bench_compare: the user's password is now the second of %s (%s)\n",
                     options.network.passwords.c_str(), compare::describe(back).c_str());
}

void printRow(const char* what, const std::string& sample) {
    const Samples& s = samples[sample];
    if (s.wallMs.empty())
        std::printf("  %-40s skipped: %s\n", what, s.skipped.empty() ? "not run" : s.skipped.c_str());
    else
        std::printf("  %-40s %9.3f %9.3f %7zu\n", what, median(s.wallMs), median(s.cpuMs), s.wallMs.size());
}

// The median of the pairs' ratios, and their spread.
void printRatio(const char* what, const std::string& comparison, const char* goal) {
    auto it = ratios.find(comparison);
    if (it == ratios.end() || it->second.wall.empty()) {
        std::printf("  %-40s %9s %9s\n", what, "-", "-");
        return;
    }
    std::vector<double> wall = it->second.wall;
    std::sort(wall.begin(), wall.end());
    char cpu[16] = "-";
    if (!it->second.cpu.empty()) std::snprintf(cpu, sizeof cpu, "%.3f", median(it->second.cpu));
    std::printf("  %-40s %9.3f %9s %7zu   %s; pairs' quartiles %.3f-%.3f\n", what, median(wall), cpu, wall.size(), goal,
                compare::percentileOfSorted(wall, 0.25), compare::percentileOfSorted(wall, 0.75));
}

void printSummary() {
    std::printf("\nSide by side, paired: medians of whole processes, and the medians of their pairs' ratios\n");
    std::printf("  %-40s %9s %9s %7s\n", "", "wall ms", "CPU ms", "pairs");
    printRow("ldappasswd: bind + password modify", "ldappasswd");
    printRow("dspass: verify + change", "dspass");
    printRatio("dspass / ldappasswd", "dspass / ldappasswd", "(goal: at most 0.5 in wall time)");
    printRow("/bin/true", "true");
    printRow("dspass to its first prompt", "dspass start-up");
    printRow("the same, current directory crowded", "dspass start-up, crowded");
    printRatio("dspass start-up / true", "start-up / true", "(goal: at most 1.5)");
    char crowded[64];
    std::snprintf(crowded, sizeof crowded, "start-up, %d entries / none", kCrowdedEntries);
    printRatio(crowded, "crowded / empty directory", "(goal: about 1)");

    std::printf("\n  %d clients as fibers on %u threads, dsserver with %u workers, %zu rounds of %.1f s each side, "
                "alternating\n", options.clients, loadThreads(), serverWorkers(), bindRounds.size(), options.bindSeconds);
    for (std::size_t i = 0; i < bindRounds.size(); ++i)
        std::printf("  round %zu: slapd %.0f binds/s (p50 %.3f ms, p99 %.3f ms, %.0f us of its CPU each); dsserver %.0f "
                    "whole verifications/s (p50 %.3f ms, p99 %.3f ms, %.0f us of its CPU each); ratio %.3f\n",
                    i + 1, bindRounds[i].perSecond, bindRounds[i].p50Ms, bindRounds[i].p99Ms, bindRounds[i].serverCpuUs,
                    verificationRounds[i].perSecond, verificationRounds[i].p50Ms, verificationRounds[i].p99Ms,
                    verificationRounds[i].serverCpuUs, ratios["verifications / binds"].wall[i]);
    if (bindRounds.empty())
        std::printf("  slapd binds against dsserver verifications: skipped: %s\n",
                    !bindsSkipped.empty() ? bindsSkipped.c_str()
                    : !verificationsSkipped.empty() ? verificationsSkipped.c_str() : "not run");
    else
        printRatio("dsserver verifications / slapd binds", "verifications / binds", "(goal: at least 1.0)");
}

template <typename Number>
bool parseNumber(const char* text, Number& value, Number least, Number most) {
    std::string_view t(text);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size() && value >= least && value <= most;
}

bool parseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; i += 2) {
        std::string_view name = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[i + 1];
        bool good = true;
        if (name == "--runs") good = parseNumber(value, options.runs, 1, 100000);
        else if (name == "--rounds") good = parseNumber(value, options.rounds, 1, 1000);
        else if (name == "--clients") good = parseNumber(value, options.clients, 1, 1024);
        else if (name == "--client-threads") good = parseNumber(value, options.clientThreads, 1, 1024);
        else if (name == "--workers") good = parseNumber(value, options.workers, 1, 256);
        else if (name == "--bind-seconds") good = parseNumber(value, options.bindSeconds, 0.1, 3600.0);
        else if (name == "--station") options.network.station = value;
        else if (name == "--passwords") options.network.passwords = value;
        else if (name == "--dspass") options.network.dspass = value;
        else if (name == "--dsserver") options.network.dsserver = value;
        else good = false;
        if (!good) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    endCleanlyOnStopSignals();
    benchmark::Initialize(&argc, argv);
    if (!parseOptions(argc, argv)) {
        std::fprintf(stderr,
                     "usage: bench_compare [--runs N] [--rounds N] [--clients N] [--client-threads N] [--workers N] [--bind-seconds S] [--station DIR --passwords FILE]\n"
                     "                     [--dspass PATH] [--dsserver PATH] [--benchmark_... options]\n");
        return kUsageStatus;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    restoreDspassPassword();
    printSummary();
    for (std::string& p : dspassPasswords) std::fill(p.begin(), p.end(), '\0');
    slapd.reset();
    dsserverNetwork.reset();
    startupStation.reset();
    emptyFolder.reset();
    crowdedFolder.reset();
    return 0;
}
