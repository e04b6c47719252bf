// The real dspass in a pseudo-terminal against real dsserver processes over UDP on loopback: the user
// types the passwords, the screen is what the command must show byte for byte, and the servers' stores
// are looked into afterwards with an independent workstation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "bench/compare/child_process.h"
#include "dscodes.h"
#include "e2e/network_fixture.h"
#include "e2e/terminal_session.h"
#include "e2e/workstation.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/retransmission.h"
#include "support/case_names.h"
#include "support/lossy_proxy.h"

namespace e2e {
namespace {

using serverkit::Bytes;

class EndToEnd : public NetworkTest {
protected:
    void SetUp() override {
        if (TerminalSession::tmux().empty()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
        NetworkTest::SetUp();
    }

    std::unique_ptr<Workstation> station(uint16_t port, const std::string& user) {
        std::string error;
        auto s = Workstation::make(port, user, error);
        EXPECT_NE(s, nullptr) << error;
        return s;
    }

    // Runs dspass on the workstation and types the original password at its prompt; the terminal,
    // once the prompt has stood on the screen exactly as it must.
    std::unique_ptr<TerminalSession> typeOriginal(const Workstation& s, const std::string& password) {
        std::string error, screen;
        auto terminal = TerminalSession::start(s.dspass(), error);
        EXPECT_NE(terminal, nullptr) << error;
        if (!terminal) return nullptr;
        EXPECT_TRUE(terminal->waitForScreenEnding("Original Password: ", screen)) << screen;
        EXPECT_EQ(screen, kTraceToFirstPrompt);
        EXPECT_TRUE(terminal->waitForRawKeyboard()) << terminal->screen();
        EXPECT_TRUE(terminal->typeLine(password));
        return terminal;
    }

    // A whole change: both passwords typed, the screen byte for byte, status 0.
    void changeOnTheTerminal(const Workstation& s, const std::string& from, const std::string& to) {
        auto terminal = typeOriginal(s, from);
        ASSERT_NE(terminal, nullptr);
        std::string screen;
        ASSERT_TRUE(terminal->waitForScreenEnding("New Password: ", screen)) << screen;
        EXPECT_TRUE(terminal->typeLine(to));
        auto status = terminal->waitForExit();
        ASSERT_TRUE(status) << "dspass did not end:\n" << terminal->screen();
        EXPECT_EQ(*status, 0) << terminal->screen();
        EXPECT_EQ(terminal->screen(), std::string(kTraceToFirstPrompt) + kAttempting + kNewPrompt);
        EXPECT_EQ(terminal->cursor(), std::make_pair(14, 10)) << "nothing printed after the last prompt";
    }
};

struct Change {
    const char* why;
    const char* user;
    const char* from;
    const char* to;
    const char* holder;  // the server whose store holds the user
};

class WholeChange : public EndToEnd, public ::testing::WithParamInterface<Change> {};

// The workstation knows only FS1; a user under OU=Sales is found on FS2 through FS1's referral.
TEST_P(WholeChange, StoresTheNewPasswordAndKeepsThePrivateKey) {
    const Change& c = GetParam();
    const Bytes before = privateKeyUnder(c.user, c.from);
    ASSERT_FALSE(before.empty());
    auto s = station(fs1_.port, c.user);
    ASSERT_NE(s, nullptr);
    changeOnTheTerminal(*s, c.from, c.to);

    EXPECT_EQ(verify(c.user, c.to), 0) << "the new password verifies";
    EXPECT_EQ(verify(c.user, c.from), DSS_FAILED_PROOF) << "the old one is refused";
    EXPECT_EQ(privateKeyUnder(c.user, c.to), before) << "the new hash opens the same private key";
    const std::string log = audit();
    EXPECT_TRUE(std::regex_search(log, std::regex(std::string(c.holder) + " +" + c.user + " +verb 55 +0 .*password changed")))
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    Users, WholeChange,
    ::testing::Values(Change{"a user on the workstation's own server", kAdmin, kAdminPassword, "fresh1", "FS1"},
                      Change{"a user found through a referral to the second server", kKim, kKimPassword, "sales22",
                             "FS2"}),
    dstest::NameByWhy{});

// The workstation keeps its connections and its socket's port from run to run, as the resident
// requester does: the next run goes on with the connection the first one made.
TEST_F(EndToEnd, TheNextRunOnTheSameWorkstationNeedsTheNewPassword) {
    auto s = station(fs1_.port, kAdmin);
    ASSERT_NE(s, nullptr);
    changeOnTheTerminal(*s, kAdminPassword, "fresh1");
    const std::string verifying = std::string(kTraceToFirstPrompt) + kAttempting;

    compare::ChildRun old = compare::runChild({s->dspass(), {}, std::string(kAdminPassword) + "\r", true});
    EXPECT_EQ(old.status, 1) << compare::describe(old);
    EXPECT_EQ(old.output, verifying + "\nNWDSVerifyObjectPassword returned: " + hex4(DSS_FAILED_PROOF));

    compare::ChildRun next = compare::runChild({s->dspass(), {}, "fresh1\rfresh2\r", true});
    EXPECT_EQ(next.status, 0) << compare::describe(next) << "\n" << next.output;
    EXPECT_EQ(next.output, verifying + kNewPrompt);
    EXPECT_EQ(verify(kAdmin, "fresh2"), 0);
}

// Keys from a file written on DOS or Windows: each line ends with a carriage return and a line feed,
// which together are the one Enter that ends the password.
TEST_F(EndToEnd, AFileWithCarriageReturnsAndLineFeedsGivesEachPasswordOneEnter) {
    auto s = station(fs1_.port, kAdmin);
    ASSERT_NE(s, nullptr);
    compare::ChildRun run = compare::runChild({s->dspass(), {}, std::string(kAdminPassword) + "\r\nfresh7x\r\n", true});
    EXPECT_EQ(run.status, 0) << compare::describe(run) << "\n" << run.output;
    EXPECT_EQ(run.output, std::string(kTraceToFirstPrompt) + kAttempting + kNewPrompt);
    EXPECT_EQ(verify(kAdmin, "fresh7x"), 0);
}

TEST_F(EndToEnd, AWrongOriginalPasswordEndsWithTheVerificationCodeAndNoNewPasswordPrompt) {
    auto s = station(fs1_.port, kAdmin);
    ASSERT_NE(s, nullptr);
    auto terminal = typeOriginal(*s, "not-it");
    ASSERT_NE(terminal, nullptr);
    auto status = terminal->waitForExit();
    ASSERT_TRUE(status) << terminal->screen();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(terminal->screen(), std::string(kTraceToFirstPrompt) + kAttempting +
                                      "\nNWDSVerifyObjectPassword returned: " + hex4(DSS_FAILED_PROOF));
    EXPECT_EQ(verify(kAdmin, kAdminPassword), 0) << "the password is unchanged";
    EXPECT_EQ(audit().find("verb 55"), std::string::npos) << audit();
}

// A socket on loopback that never answers: the workstation's server is there but silent.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    uint16_t port() const { return port_; }
    // The types of the NCP packets that arrived, in order.
    std::vector<uint16_t> arrived() const {
        std::vector<uint16_t> types;
        uint8_t buffer[1024];
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 2) break;
            types.push_back(static_cast<uint16_t>(buffer[0] << 8 | buffer[1]));
        }
        return types;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(EndToEnd, AServerThatDoesNotAnswerGivesItsCodeAndStatusOne) {
    SilentServer silent;
    auto s = station(silent.port(), kAdmin);
    ASSERT_NE(s, nullptr);
    const auto started = std::chrono::steady_clock::now();
    auto terminal = typeOriginal(*s, kAdminPassword);
    ASSERT_NE(terminal, nullptr);
    auto status = terminal->waitForExit();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(status) << terminal->screen();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(terminal->screen(), std::string(kTraceToFirstPrompt) + kAttempting +
                                      "\nNWDSVerifyObjectPassword returned: " +
                                      hex4(NWE_NCP_BASE | platform::ncp::kNoAnswer));
    // The request for a service connection, sent its number of times and no more.
    EXPECT_EQ(silent.arrived(),
              std::vector<uint16_t>(platform::requester::kTransmissions, platform::ncp::kCreateConnection));
    RecordProperty("seconds_to_give_up",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(took).count()));
}

// Every fifth datagram is lost each way, at the same places however the machine is loaded: the
// workstation sends the request again under its sequence number, the server answers a copy of one it
// has run from its reply cache, and the change is made exactly once.
TEST_F(EndToEnd, AChangeGoesThroughLostRequestsAndRepliesAndIsMadeOnce) {
    dstest::ProxySettings settings;
    settings.server = dstest::UdpEndpoint{0x7F000001, fs1_.port};
    settings.toServer.dropEvery = 5;
    settings.toStation.dropEvery = 5;
    settings.lifetime = std::chrono::minutes(5);
    std::string error;
    auto proxy = dstest::LossyProxy::start(settings, error);
    ASSERT_NE(proxy, nullptr) << error;
    auto s = station(proxy->listening().port, kAdmin);
    ASSERT_NE(s, nullptr);
    const Bytes before = privateKeyUnder(kAdmin, kAdminPassword);
    changeOnTheTerminal(*s, kAdminPassword, "fresh1");

    EXPECT_GT(proxy->counters(dstest::ProxyDirection::kToServer).dropped, 0u);
    EXPECT_GT(proxy->counters(dstest::ProxyDirection::kToStation).dropped, 0u);
    EXPECT_EQ(verify(kAdmin, "fresh1"), 0);
    EXPECT_EQ(privateKeyUnder(kAdmin, "fresh1"), before);
    const std::string log = audit();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << "one change and no refusal of a request run twice:\n" << log;
    EXPECT_NE(log.find("password changed"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
