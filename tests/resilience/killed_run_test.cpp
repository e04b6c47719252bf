// dspass ended from outside while its change is out (killed, or its terminal closed under it), the
// server storing the change after it has gone: the next run on the workstation must go through. Were
// the dead run's sequence numbers not kept, the next run would send one again and the server would
// answer from its reply cache with the reply meant for the dead one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "bench/compare/temporary_folder.h"
#include "kit/server_process.h"
#include "kit/store_view.h"
#include "kit/workstation.h"

namespace resilience {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const std::string kUser = "CN=Admin.O=Org";

// Starts dspass on the station with the two passwords on its standard input; its process ID.
pid_t startDspass(const fs::path& station, const std::string& from, const std::string& to) {
    int in[2];
    if (::pipe(in) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::close(in[0]);
        ::close(in[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setenv("DSPASS_STATION", station.c_str(), 1);
        ::execl(DSPASS_BINARY, DSPASS_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    const std::string input = from + "\n" + to + "\n";
    const bool written = ::write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(in[1]);
    return written ? pid : -1;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    for (auto end = Clock::now() + limit; !done();) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class KilledRun : public ::testing::TestWithParam<int> {};

TEST_P(KilledRun, LeavesTheNextRunOnTheWorkstationWhole) {
    const int signal = GetParam();
    compare::TemporaryFolder holdFolder("dsserver-hold");
    const std::string hold = (holdFolder.path() / "hold").string();
    serverkit::ServerNetwork network(serverkit::testTree(60, 0), {{"DSSERVER_HOLD_CHANGE", hold}});
    serverkit::Endpoint server = network.start("FS1", 1);
    std::string error;
    auto station = Workstation::make({kUser, "FS1", server.port}, error);
    ASSERT_NE(station, nullptr) << error;

    std::ofstream(hold) << "hold\n";
    const pid_t dspass = startDspass(station->folder(), "secret", "killed-pass");
    ASSERT_GT(dspass, 0);
    const bool reached = waitFor([&] { return fs::exists(hold + ".held"); }, std::chrono::seconds(20));
    ::kill(dspass, signal);
    int status = 0;
    ::waitpid(dspass, &status, 0);
    ASSERT_TRUE(reached) << "the change never reached its transaction";
    fs::remove(hold);  // the server goes on, stores the change and answers a program that has gone

    std::uint32_t user = 0;
    const bool stored = waitFor([&] {
        auto store = StoreView::open(network.store("FS1"), error);
        if (!store) return false;
        user = *store->entryId(kUser);
        return store->holds(user, "killed-pass");
    }, std::chrono::seconds(10));
    ASSERT_TRUE(stored) << "the held change was not stored";

    const compare::ChildRun next = station->runDspass("killed-pass", "next-pass");
    EXPECT_TRUE(next.succeeded()) << compare::describe(next) << "\n" << next.output;
    EXPECT_EQ(next.output, successOutput());
    auto store = StoreView::open(network.store("FS1"), error);
    ASSERT_NE(store, nullptr) << error;
    EXPECT_TRUE(store->holds(user, "next-pass"));
    network.stop("FS1");
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRun, ::testing::Values(SIGKILL, SIGTERM, SIGHUP), [](const auto& info) {
    return std::string(info.param == SIGKILL ? "Kill" : info.param == SIGTERM ? "Term" : "Hangup");
});

}  // namespace
}  // namespace resilience
