// The udp_proxy command: its options, and the tool run as a process that writes its port, forwards,
// and ends by itself or on SIGTERM with its counters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/compare/temporary_folder.h"
#include "harness/udp_peer.h"
#include "tools/udp_proxy/proxy_arguments.h"

// Handed to posix_spawn below, so the tool runs with the test's own environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using udpproxy::parseArguments;

TEST(UdpProxyArguments, ReadsEndpointsRatesAndDelays) {
    struct Endpoint {
        const char* text;
        bool good;
        uint32_t ipv4;
        uint16_t port;
    } endpoints[] = {
        {"127.0.0.1:0", true, 0x7F000001, 0},
        {"127.1.2.3:65535", true, 0x7F010203, 65535},
        {"127.0.0.1:65536", false, 0, 0},  // past the largest port
        {"127.0.0:524", false, 0, 0},      // three parts only
        {"127.0.0.256:524", false, 0, 0},  // an octet past 255
        {"127.0.0.1.5:524", false, 0, 0},  // five parts
        {"localhost:524", false, 0, 0},    // names are not looked up
        {"127.0.0.1", false, 0, 0},        // no port
        {"127.0.0.1:", false, 0, 0},       // empty port
    };
    for (const Endpoint& e : endpoints) {
        auto parsed = udpproxy::parseEndpoint(e.text);
        // The assertion ends the test on a mismatch, so past the next line a parsed value exists
        // and the row was meant to be good.
        ASSERT_EQ(parsed.has_value(), e.good) << e.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->ipv4, e.ipv4) << e.text;
        EXPECT_EQ(parsed->port, e.port) << e.text;
    }

    struct Rate {
        const char* text;
        std::optional<double> value;
    } rates[] = {
        {"0.3", 0.3}, {"30%", 0.3}, {"0", 0.0}, {"1", 1.0}, {"100%", 1.0},
        {"1.01", std::nullopt},   // more than certain
        {"-0.1", std::nullopt},   // less than never
        {"nan", std::nullopt},    // no number
        {"0.3x", std::nullopt},   // trailing text
        {"", std::nullopt},
    };
    // Optionals are compared whole: a refused text must give an empty result, and "30%" must give
    // exactly the same double as 0.3.
    for (const Rate& r : rates) EXPECT_EQ(udpproxy::parseRate(r.text), r.value) << r.text;

    struct Delay {
        const char* text;
        bool good;
        int64_t minUs, maxUs;
    } delays[] = {
        {"0-20ms", true, 0, 20000},
        {"5ms-20ms", true, 5000, 20000},
        {"20ms", true, 20000, 20000},
        {"15", true, 15000, 15000},  // milliseconds without a unit
        {"1s", true, 1000000, 1000000},
        {"250us", true, 250, 250},
        {"1.5ms", true, 1500, 1500},
        {"20-10ms", false, 0, 0},  // upside down
        {"-5ms", false, 0, 0},     // no lower bound
        {"5h", false, 0, 0},       // unknown unit
        {"ms", false, 0, 0},       // no number
    };
    for (const Delay& d : delays) {
        auto parsed = udpproxy::parseDelay(d.text);
        ASSERT_EQ(parsed.has_value(), d.good) << d.text;
        // Refused rows have no bounds to compare; their zeros in the table are only fillers.
        if (!parsed) continue;
        EXPECT_EQ(parsed->min.count(), d.minUs) << d.text;
        EXPECT_EQ(parsed->max.count(), d.maxUs) << d.text;
    }
}

TEST(UdpProxyArguments, SetsOneDirectionOrBoth) {
    // An option without a suffix sets both directions, while -to-server or -to-station sets one.
    // The checks below therefore look at both sides: --drop 0.3 shows up twice, but
    // --dup-to-station 5% gives 0.05 toward the station and leaves 0.0 toward the server.
    std::vector<std::string_view> args{"--to", "127.0.0.1:524", "--drop", "0.3", "--dup-to-station", "5%",
                                       "--delay-to-server", "0-20ms", "--reorder", "0.1", "--seed", "9",
                                       "--seconds", "5", "--port-file", "p", "--hold-to-station", "2ms"};
    std::string error;
    auto a = parseArguments(args, error);
    ASSERT_TRUE(a) << error;
    const auto& s = a->settings;
    EXPECT_EQ(s.server.port, 524);
    // No --listen was given, so this is the default: loopback.
    EXPECT_EQ(s.listen.ipv4, 0x7F000001u);
    EXPECT_EQ(s.toServer.drop, 0.3);
    EXPECT_EQ(s.toStation.drop, 0.3);
    EXPECT_EQ(s.toServer.duplicate, 0.0);
    EXPECT_EQ(s.toStation.duplicate, 0.05);
    EXPECT_EQ(s.toServer.delayMax, 20ms);
    EXPECT_EQ(s.toStation.delayMax, 0ms);
    EXPECT_EQ(s.toServer.reorder, 0.1);
    EXPECT_EQ(s.toStation.reorder, 0.1);
    EXPECT_EQ(s.toStation.reorderHold, 2ms);
    EXPECT_EQ(s.seed, 9u);
    EXPECT_TRUE(a->seedGiven);
    EXPECT_EQ(s.lifetime, 5s);
    EXPECT_EQ(a->portFile, "p");
}

TEST(UdpProxyArguments, RefusesWhatItCannotUse) {
    struct Case {
        const char* why;
        std::vector<std::string_view> args;
    } cases[] = {
        {"no server", {"--drop", "0.1"}},
        {"an option without its value", {"--to", "127.0.0.1:524", "--drop"}},
        {"an unknown option", {"--to", "127.0.0.1:524", "--loss", "0.1"}},
        {"an unknown direction", {"--to", "127.0.0.1:524", "--drop-to-moon", "0.1"}},
        {"a bad rate", {"--to", "127.0.0.1:524", "--dup", "2"}},
        {"no lifetime", {"--to", "127.0.0.1:524", "--seconds", "0"}},
        {"a lifetime past a day", {"--to", "127.0.0.1:524", "--seconds", "86401"}},
        {"a seed that is no number", {"--to", "127.0.0.1:524", "--seed", "x"}},
        {"no flows", {"--to", "127.0.0.1:524", "--max-flows", "0"}},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseArguments(c.args, error)) << c.why;
        // A refusal must also say why; the string is fresh for each case, so a message from an
        // earlier one cannot satisfy this.
        EXPECT_FALSE(error.empty()) << c.why;
    }
}

// A temporary folder that goes with the test.
struct TempDir : compare::TemporaryFolder {
    TempDir() : compare::TemporaryFolder("udp_proxy_test") {}
};

// The tool as a child process with its output in a file.
class ProxyProcess {
public:
    ProxyProcess(std::vector<std::string> args, const std::filesystem::path& output) {
        // The program path becomes argv[0]. It goes in before any pointers are taken, because
        // inserting moves the strings and would leave earlier pointers dangling.
        args.insert(args.begin(), DSPASS_UDP_PROXY);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Opened without O_CREAT, so it relies on the stdout action before it having created the
        // file. Both streams end up in the one file.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.c_str(), O_WRONLY | O_APPEND, 0600);
        // posix_spawn returns an error number, and the pid is not to be relied on after a failure,
        // so -1 marks that there is no child.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProxyProcess() {
        // A recorded status means the child was already reaped, and its pid may by then belong to
        // another process, so only an unreaped child is killed. The wait after the kill keeps it
        // from staying a zombie.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void signal(int sig) { ::kill(pid_, sig); }
    // The exit status once it ended within the time, polled.
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < until) {
            int status = 0;
            // WNOHANG returns 0 while the child still runs, which leads to the short sleep. A
            // child ended by a signal is recorded as -1, so it can't be mistaken for an exit with
            // status 0.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            else std::this_thread::sleep_for(10ms);
        }
        // Empty when the time ran out; compared with an expected status, that fails the test. A
        // later call returns a recorded status at once, without waiting on the pid again.
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A file that does not exist yet reads as an empty string, which lets portFrom poll before the
// tool has written anything.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The port the tool wrote, waited for within the time.
std::optional<uint16_t> portFrom(const std::filesystem::path& file, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::string text = contents(file);
        // An empty text means the file is missing or not yet written, so the loop tries again
        // until the limit.
        if (!text.empty()) return static_cast<uint16_t>(std::stoi(text));
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(UdpProxyTool, ForwardsAndEndsByItselfWithItsCounters) {
    dstest::UdpServer server(true);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // With one second of lifetime the tool has to end without a signal. No rates are given, so the
    // counters should show nothing dropped.
    ProxyProcess proxy({"--to", "127.0.0.1:" + std::to_string(server.endpoint().port), "--port-file",
                        (dir.path() / "port").string(), "--seconds", "1", "--seed", "3"},
                       dir.path() / "out");
    ASSERT_TRUE(proxy.started());
    auto port = portFrom(dir.path() / "port", 5000ms);
    ASSERT_TRUE(port);
    dstest::UdpPeer station;
    // The station sends to the proxy's port, not the server's, so an echo that comes back has
    // crossed the proxy both ways.
    ASSERT_TRUE(station.sendTo({0x7F000001, *port}, dstest::numbered(1)));
    auto reply = station.receive(2000ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(dstest::numberOf(reply->bytes), 1u);
    // Waiting for the exit comes before reading the output, so the file holds all that the tool
    // wrote, final counters included.
    EXPECT_EQ(proxy.waitFor(5000ms), 0);
    std::string out = contents(dir.path() / "out");
    EXPECT_NE(out.find("seed 3"), std::string::npos) << out;
    // One datagram went up and its echo came down, so each direction counts exactly one received
    // and one sent.
    EXPECT_NE(out.find("to-server received 1 sent 1 dropped 0"), std::string::npos) << out;
    EXPECT_NE(out.find("to-station received 1 sent 1 dropped 0"), std::string::npos) << out;
    EXPECT_NE(out.find("flows 1"), std::string::npos) << out;
}

TEST(UdpProxyTool, EndsOnTerminationAndRefusesBadOptions) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    {
        // Nothing is sent through this proxy, so the server port is never used and the count must
        // be 0. The inner scope reaps the child before the cases below reuse the output file.
        ProxyProcess proxy({"--to", "127.0.0.1:9", "--port-file", (dir.path() / "port").string(), "--seconds", "60"},
                           dir.path() / "out");
        // The port file shows that the tool is up and listening; a signal sent earlier could reach
        // it before it was ready to handle one.
        ASSERT_TRUE(portFrom(dir.path() / "port", 5000ms));
        proxy.signal(SIGTERM);
        // Status 0 shows that the tool caught SIGTERM and left in order: death by the signal
        // itself would be recorded as -1.
        EXPECT_EQ(proxy.waitFor(5000ms), 0);
        EXPECT_NE(contents(dir.path() / "out").find("to-server received 0"), std::string::npos);
    }
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"a bad option is a usage error", {"--to", "127.0.0.1:9", "--drop", "3"}, 2},
        {"a server beyond loopback is refused", {"--to", "10.0.0.1:9", "--seconds", "1"}, 1},
        {"a listening address beyond loopback is refused", {"--to", "127.0.0.1:9", "--listen", "0.0.0.0:0"}, 1},
    };
    // Status 2 stands for options that do not parse, 1 for well-formed options that the tool
    // refuses to run with. Each run must end on its own within the wait; one that kept running
    // would give an empty status and fail, and the destructor would kill it.
    for (const Case& c : cases) {
        ProxyProcess proxy(c.args, dir.path() / "out");
        EXPECT_EQ(proxy.waitFor(5000ms), c.status) << c.why;
    }
}

}  // namespace
