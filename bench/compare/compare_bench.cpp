// The password change against another directory's password tool, both timed as whole processes in the
// same run: ldappasswd binding simply and sending the password modify extended operation to a
// temporary slapd, and dspass verifying and changing on the network of --station (bench/compare/run
// brings up the demo network for it) or else against a temporary dsserver of the run's own. Apart from that: dspass's start-up beside /bin/true, and with the same number of
// concurrent clients slapd's simple binds per second beside dsserver's whole verifications per second.
//   bench_compare [--runs N] [--clients N] [--bind-seconds S] [--station DIR --passwords FILE]
//                 [--dspass PATH] [--dsserver PATH] [--benchmark_... options]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <latch>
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
#include "bench/compare/temporary_slapd.h"

namespace {

namespace fs = std::filesystem;
using compare::ChildRun;
using Clock = std::chrono::steady_clock;

constexpr const char* kLdappasswd = "/usr/bin/ldappasswd";
constexpr const char* kTrue = "/bin/true";
constexpr int kUsageStatus = 2;

struct Options {
    int runs = 200;
    int clients = 64;
    double bindSeconds = 3;
    compare::DspassNetwork network{DSPASS_BINARY, DSPASS_DSSERVER, {}, {}};
};

// Per-process figures of one benchmark, for the side-by-side summary.
struct Samples {
    std::vector<double> wallMs, cpuMs;
    std::string skipped;
    bool stopped = false;
};

struct BindFigures {
    double perSecond = 0, p50Ms = 0, p99Ms = 0;
    uint64_t binds = 0;
    std::string skipped;
};

Options options;
std::map<std::string, Samples> samples;
BindFigures bindFigures;
compare::VerificationFigures verificationFigures;
std::string verificationsSkipped;
std::unique_ptr<compare::TemporarySlapd> slapd;
std::unique_ptr<compare::TemporaryNetwork> dsserverNetwork;  // the run's own dsserver
unsigned dsserverPassword = 0;                              // the user's password there: password(k)
std::unique_ptr<compare::LoggedInStation> startupStation;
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

double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// The last line a failed run printed, which names its code.
std::string lastLine(const std::string& output) {
    std::size_t end = output.find_last_not_of("\n");
    if (end == std::string::npos) return {};
    std::size_t start = output.rfind('\n', end);
    return output.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Records one timed process. A failed one stops the benchmark: after a change that failed the password
// may be either, so the runs after it would only fail as well.
bool record(benchmark::State& state, const std::string& name, const ChildRun& run, bool mustSucceed) {
    Samples& s = samples[name];
    if (!run.started || (mustSucceed && !run.succeeded())) {
        s.skipped = compare::describe(run);
        if (std::string last = lastLine(run.output); !last.empty()) s.skipped += ": " + last;
        state.SkipWithError((name + ": " + s.skipped).c_str());
        s.stopped = true;
        return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(run.wall).count());
    state.counters["cpu_ms"] = std::chrono::duration<double, std::milli>(run.cpu).count();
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

void startupTrue(benchmark::State& state) {
    for (auto _ : state)
        if (!stopped(state, "true")) record(state, "true", compare::runChild({{kTrue}, {}, {}, false}), true);
}

void startupDspass(benchmark::State& state) {
    for (auto _ : state)
        record(state, "dspass start-up",
               compare::runDspassToFirstPrompt(options.network.dspass, startupStation->folder()), false);
}

// Binds as the user with its password now and asks for it to be changed to the other one.
void ldappasswdChange(benchmark::State& state) {
    for (auto _ : state) {
        if (stopped(state, "ldappasswd")) continue;
        const auto& files = slapd->passwordFiles();
        ChildRun run = compare::runChild({{kLdappasswd, "-x", "-H", slapd->uri(), "-D", slapd->userDn(), "-y",
                                           files[slapdCurrent].string(), "-t", files[slapdCurrent].string(), "-T",
                                           files[1 - slapdCurrent].string()},
                                          {},
                                          {},
                                          true});
        if (record(state, "ldappasswd", run, true)) slapdCurrent = 1 - slapdCurrent;
    }
}

void dspassChange(benchmark::State& state) {
    for (auto _ : state) {
        if (stopped(state, "dspass")) continue;
        if (options.network.station.empty()) {
            ChildRun run = compare::runDspassChange(options.network.dspass, dsserverNetwork->station(),
                                                    compare::TemporaryNetwork::password(dsserverPassword),
                                                    compare::TemporaryNetwork::password(dsserverPassword + 1));
            if (record(state, "dspass", run, true)) ++dsserverPassword;
            continue;
        }
        ChildRun run = compare::runDspassChange(options.network, dspassPasswords[dspassCurrent],
                                                dspassPasswords[1 - dspassCurrent]);
        if (record(state, "dspass", run, true)) dspassCurrent = 1 - dspassCurrent;
    }
}

// Every client its own connection and thread; they start together and bind for the set time.
void slapdBinds(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::unique_ptr<compare::LdapConnection>> connections;
        for (int i = 0; i < options.clients; ++i) {
            std::string error;
            auto c = compare::LdapConnection::open(slapd->port(), error);
            if (!c) return state.SkipWithError(error.c_str());
            connections.push_back(std::move(c));
        }
        const std::string& password = slapd->passwords()[slapdCurrent];
        std::vector<std::vector<double>> latencies(connections.size());
        std::atomic<bool> failed{false};
        std::latch ready(static_cast<std::ptrdiff_t>(connections.size()) + 1);
        Clock::time_point end;
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            clients.emplace_back([&, i] {
                ready.arrive_and_wait();
                while (!failed && Clock::now() < end) {
                    auto started = Clock::now();
                    auto result = connections[i]->simpleBind(slapd->userDn(), password);
                    if (result != compare::ldap::kSuccess) failed = true;
                    latencies[i].push_back(milliseconds(Clock::now() - started));
                }
            });
        }
        auto started = Clock::now();
        end = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.bindSeconds));
        ready.arrive_and_wait();
        for (auto& t : clients) t.join();
        auto elapsed = Clock::now() - started;
        if (failed) return state.SkipWithError("a bind failed");
        std::vector<double> all;
        for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        bindFigures.binds = all.size();
        bindFigures.perSecond = static_cast<double>(all.size()) / std::chrono::duration<double>(elapsed).count();
        bindFigures.p50Ms = percentile(all, 0.5);
        bindFigures.p99Ms = percentile(all, 0.99);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        state.counters["binds_per_second"] = bindFigures.perSecond;
        state.counters["p50_ms"] = bindFigures.p50Ms;
        state.counters["p99_ms"] = bindFigures.p99Ms;
    }
}

// As many workstations as slapd's clients, each verifying for the same time: six requests and an RSA
// operation at the server each time, against slapd's one-request bind.
void dsserverVerifications(benchmark::State& state) {
    for (auto _ : state) {
        verificationFigures = dsserverNetwork->verifyConcurrently(static_cast<unsigned>(options.clients), options.bindSeconds,
                                                                  dsserverPassword);
        if (verificationFigures.refused != 0) return state.SkipWithError("a verification was refused");
        state.SetIterationTime(options.bindSeconds);
        state.counters["verifications_per_second"] = verificationFigures.perSecond;
        state.counters["p50_ms"] = verificationFigures.p50Ms;
        state.counters["p99_ms"] = verificationFigures.p99Ms;
    }
}

void registerProcesses(const char* name, void (*run)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, run)
        ->Iterations(1)
        ->Repetitions(options.runs)
        ->ReportAggregatesOnly(true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void registerSkipped(const char* name, const std::string& sample, const std::string& why) {
    benchmark::RegisterBenchmark(name, [sample, why](benchmark::State& s) { skip(s, sample, why); })->Iterations(1);
}

// The dspass start-up runs on a copy of the sample workstation whose user is logged in.
std::string prepareStartupStation() {
    std::string error;
    startupStation = compare::LoggedInStation::make(DSPASS_SAMPLE_STATION, DSPASS_LOGIN_RECORD, error);
    if (!startupStation) return error;
    leaveNothingBehind(-1, startupStation->folder());
    ChildRun check = compare::runChild(
        {{options.network.dspass.string()}, {"DSPASS_STATION=" + startupStation->folder().string()}, {}, true});
    if (check.output.find(compare::kFirstPrompt) == std::string::npos)
        return "dspass did not reach its first prompt: " + compare::describe(check) + ": " + lastLine(check.output);
    return {};
}

void registerAll() {
    registerProcesses("startup/true", startupTrue);
    if (std::string error = prepareStartupStation(); error.empty())
        registerProcesses("startup/dspass", startupDspass);
    else
        registerSkipped("startup/dspass", "dspass start-up", error);

    std::string slapdError;
    slapd = compare::TemporarySlapd::start({}, slapdError);
    if (slapd) leaveNothingBehind(slapd->pid(), slapd->folder());
    if (!slapd)
        registerSkipped("change/ldappasswd", "ldappasswd", slapdError);
    else if (::access(kLdappasswd, X_OK) != 0)
        registerSkipped("change/ldappasswd", "ldappasswd", std::string("no ") + kLdappasswd + ": run bench/compare/setup");
    else
        registerProcesses("change/ldappasswd", ldappasswdChange);

    // The verifications run against a temporary dsserver of the run's own; so does the change when no
    // network of the user's own was given.
    std::string unavailable;
    dsserverNetwork = compare::TemporaryNetwork::start(DSPASS_LOGIN_RECORD, verificationsSkipped);
    if (dsserverNetwork) leaveNothingBehind(dsserverNetwork->serverPid(), dsserverNetwork->folder());
    if (options.network.station.empty()) {
        unavailable = verificationsSkipped;
    } else {
        unavailable = compare::wholeChangeUnavailable(options.network);
        if (unavailable.empty()) compare::readPasswords(options.network.passwords, dspassPasswords, unavailable);
    }
    if (unavailable.empty())
        registerProcesses("change/dspass", dspassChange);
    else
        registerSkipped("change/dspass", "dspass", unavailable);

    std::string bindName = "binds/slapd/clients:" + std::to_string(options.clients);
    if (slapd)
        benchmark::RegisterBenchmark(bindName.c_str(), slapdBinds)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    else
        bindFigures.skipped = slapdError;
    std::string verifyName = "verifications/dsserver/clients:" + std::to_string(options.clients);
    if (dsserverNetwork)
        benchmark::RegisterBenchmark(verifyName.c_str(), dsserverVerifications)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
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
        std::printf("  %-34s skipped: %s\n", what, s.skipped.empty() ? "not run" : s.skipped.c_str());
    else
        std::printf("  %-34s %9.3f %9.3f %7zu\n", what, median(s.wallMs), median(s.cpuMs), s.wallMs.size());
}

void printRatio(const char* what, const std::string& over, const std::string& under, const char* goal) {
    const Samples &a = samples[over], &b = samples[under];
    if (a.wallMs.empty() || b.wallMs.empty()) {
        std::printf("  %-34s %9s %9s\n", what, "-", "-");
        return;
    }
    std::printf("  %-34s %9.3f %9.3f   %s\n", what, median(a.wallMs) / median(b.wallMs),
                median(a.cpuMs) / std::max(median(b.cpuMs), 1e-9), goal);
}

void printSummary() {
    std::printf("\nSide by side: medians of whole processes, measured in this run\n");
    std::printf("  %-34s %9s %9s %7s\n", "", "wall ms", "CPU ms", "runs");
    printRow("ldappasswd: bind + password modify", "ldappasswd");
    printRow("dspass: verify + change", "dspass");
    printRatio("dspass / ldappasswd", "dspass", "ldappasswd", "(goal: at most 0.5)");
    printRow("/bin/true", "true");
    printRow("dspass to its first prompt", "dspass start-up");
    printRatio("dspass start-up / true", "dspass start-up", "true", "");
    if (bindFigures.binds != 0)
        std::printf("  slapd simple binds, %d clients: %.0f binds/s (p50 %.3f ms, p99 %.3f ms, %llu binds)\n",
                    options.clients, bindFigures.perSecond, bindFigures.p50Ms, bindFigures.p99Ms,
                    static_cast<unsigned long long>(bindFigures.binds));
    else
        std::printf("  slapd simple binds: skipped: %s\n", bindFigures.skipped.empty() ? "not run" : bindFigures.skipped.c_str());
    if (verificationFigures.verifications != 0)
        std::printf("  dsserver whole verifications, %d clients: %.0f verifications/s (p50 %.3f ms, p99 %.3f ms, %llu verifications)\n",
                    options.clients, verificationFigures.perSecond, verificationFigures.p50Ms, verificationFigures.p99Ms,
                    static_cast<unsigned long long>(verificationFigures.verifications));
    else
        std::printf("  dsserver whole verifications: skipped: %s\n",
                    verificationsSkipped.empty() ? "not run" : verificationsSkipped.c_str());
    if (verificationFigures.verifications != 0 && bindFigures.binds != 0)
        std::printf("  %-34s %9.3f             (goal: at least 0.5)\n", "dsserver verifications / slapd binds",
                    verificationFigures.perSecond / bindFigures.perSecond);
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
        else if (name == "--clients") good = parseNumber(value, options.clients, 1, 1024);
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
                     "usage: bench_compare [--runs N] [--clients N] [--bind-seconds S] [--station DIR --passwords FILE]\n"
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
    return 0;
}
