// A protocol analyzer that none of us wrote decodes a capture of every verb the server serves: each
// verb named, nothing marked malformed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"

namespace serverkit {
namespace {

// Returns what the command prints on standard output; callers that want its error text too append
// 2>&1. A failed popen gives the same empty string as a command that prints nothing.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// Both programs are needed, dumpcap to record the packets and tshark to decode them. The shell's
// && gives 0 only when both lookups succeed.
bool haveTshark() { return ::system("command -v tshark >/dev/null 2>&1 && command -v dumpcap >/dev/null 2>&1") == 0; }

// Owns a dumpcap child from construction to stop(). The child is ours to signal and reap while
// pid_ is above zero.
class Capture {
public:
    Capture(const std::string& file, const std::string& filter) : file_(file) {
        pid_ = ::fork();
        // The child turns into dumpcap. The filter goes over as one argument without a shell, so
        // its spaces need no quoting. If the exec fails, _exit ends the child without flushing
        // output buffers copied from the test.
        if (pid_ == 0) {
            if (std::freopen("/dev/null", "w", stderr) == nullptr) {
                // dumpcap's chatter then reaches the test's output; nothing else changes
            }
            ::execlp("dumpcap", "dumpcap", "-q", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // dumpcap writes the file's header once it captures.
        for (int i = 0; i < 100 && !(std::filesystem::exists(file) && std::filesystem::file_size(file) > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The loop above gives up silently after 100 waits of 50 ms, about five seconds; started()
        // tells the caller which way it ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Capture() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        // Packets may still be on their way through dumpcap to the file, so the pause comes before
        // the signal. SIGINT lets dumpcap finish the file, and waitpid holds the caller until it
        // has exited.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid_, SIGINT);
        ::waitpid(pid_, nullptr, 0);
        // Makes a second call harmless: the test stops the capture itself and the destructor calls
        // stop() again, when the process number may belong to another process.
        pid_ = -1;
    }
    bool started() const { return std::filesystem::exists(file_) && std::filesystem::file_size(file_) > 0; }

private:
    std::string file_;
    pid_t pid_ = -1;
};

TEST(Tshark, DecodesEveryVerbWithNothingMalformed) {
    if (!haveTshark()) GTEST_SKIP() << "tshark is not installed (scripts/setup --tests installs it)";
    ServerNetwork network(testTree());
    // The servers start before the capture because its filter is built from their ports.
    Endpoint fs1 = network.start("FS1"), fs2 = network.start("FS2"), fs3 = network.start("FS3");
    const std::string file = network.dir() + "/capture.pcapng";
    Capture capture(file, "udp port " + std::to_string(fs1.port) + " or udp port " + std::to_string(fs2.port) +
                              " or udp port " + std::to_string(fs3.port));
    if (!capture.started()) GTEST_SKIP() << "cannot capture on the loopback interface here";
    {
        DirectoryClient client(fs1);
        EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);
        // This refusal is what puts "Failed Authentication" into the decoded text, the one expert
        // note accepted below.
        EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "wrong"), DSS_FAILED_PROOF);
        EXPECT_EQ(client.changePassword("CN=Kim.OU=Sales.O=Org", "sales1", "sales2"), 0);
        EXPECT_EQ(client.verifyPassword("CN=Nobody.O=Org", "x"), DSS_NO_SUCH_ENTRY);
        EXPECT_EQ(client.verifyPassword("CN=Lee.OU=Lab.O=Org", "lab1"), 0);  // a kind 2 answer, a 760-bit user
        client.home().disconnect();
    }
    capture.stop();
    // tshark chooses a decoder by port, so each server's port is mapped to NCP with its own -d
    // option.
    const std::string decode = "tshark -r " + file + " -d udp.port==" + std::to_string(fs1.port) + ",ncp -d udp.port==" +
                               std::to_string(fs2.port) + ",ncp -d udp.port==" + std::to_string(fs3.port) + ",ncp";
    // The summary has a line for each packet and names the verbs; -V prints the full field tree,
    // where answers and expert notes are searched.
    const std::string summary = run(decode + " 2>&1");
    const std::string detail = run(decode + " -V 2>&1");
    // Copied before the checks, so that a failing run leaves its capture too.
    if (const char* keep = std::getenv("DSSERVER_KEEP_CAPTURE")) std::filesystem::copy_file(file, keep, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(detail.find("Malformed"), std::string::npos) << summary;
    // The one error the analyzer may name is the refusal the exchange asked for.
    std::size_t at = 0;
    while ((at = detail.find("Expert Info (", at)) != std::string::npos) {
        std::string line = detail.substr(at, detail.find('\n', at) - at);
        EXPECT_NE(line.find("Failed Authentication"), std::string::npos) << line;
        // Steps past this match; otherwise find would return the same position for ever.
        ++at;
    }
    EXPECT_NE(detail.find("(IPX Protocol)"), std::string::npos);
    for (const char* answer : {"Local Entry (1)", "Remote Entry (2)", "Entry and Referrals (6)", "No Such Entry (0)"})
        EXPECT_NE(detail.find(answer), std::string::npos) << answer;
    for (const char* verb : {"Resolve Name", "Read", "Get Server Address", "Begin Login", "Finish Login",
                             "Verify Password", "Change Password"})
        EXPECT_NE(summary.find(verb), std::string::npos) << verb << "\n" << summary;
}

}  // namespace
}  // namespace serverkit
