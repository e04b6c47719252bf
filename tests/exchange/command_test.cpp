// The command's whole sequence in this process against the login server: the screen byte for byte,
// the exit status, and what the server stores.
#include <gtest/gtest.h>

#include "dsclient.h"
#include "exchange/exchange_fixture.h"
#include "platform/far_heap.h"

namespace exchangetest {
namespace {

// The login record goes in after the base set-up, which starts the station and the servers the
// command then talks to.
class Command : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        logIn(kUser);
    }
};

// Screen text shared by the runs that fail from the verification on; each test appends its own
// last lines. kSuccessOutput goes on from the same text with the prompt for the new password.
const std::string kUpToVerification =
    "NWCallsInit() = 0000\n\nNWLsetl.. OK\nCountry ID = 001, Code Page = 0437\nNWInitUnicodeTables() = 0000\n"
    "NWDSCreateContext() = 0000\n\nOriginal Password: \nAttempting Change User password... \n";

// The typed mixed case ends up as BRAND NEW, and the user's private key still opens under the
// newly stored hash.
TEST_F(Command, ChangesThePasswordAndSaysNothingMore) {
    const CommandRun run = runCommand("secret1\rBrand new\r");
    EXPECT_EQ(run.output, kSuccessOutput);
    EXPECT_EQ(run.status, 0) << "the code of the final context release";
    EXPECT_TRUE(server1->passwordIs(kUser, "BRAND NEW"));
    EXPECT_EQ(server1->privateKeyUnder(kUser, server1->user(kUser).hash), userKey());
    EXPECT_TRUE(server1->faults().empty());
}

// FF22 is -222 printed as 16 bits (65536 - 222 = 65314). Verb 56 being last shows that nothing of
// the change was sent.
TEST_F(Command, AWrongOriginalPasswordEndsBeforeTheNewOneIsAskedFor) {
    const CommandRun run = runCommand("guess\rnever asked\r");
    EXPECT_EQ(run.output, kUpToVerification + "\nNWDSVerifyObjectPassword returned: FF22");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(server1->verbs().back(), 56u);
    EXPECT_TRUE(server1->passwordIs(kUser, kPassword));
}

TEST_F(Command, ARefusedChangeShowsTheServersCode) {
    server1->onAnswer = [](uint32_t verb, authtest::LoginServer::Answer& a) {
        // Only verb 58 is answered with an error, so the verification, which ends with 56, passes
        // first; -669 prints as FD63 (65536 - 669 = 64867).
        if (verb == 58) a = {-669, {}};
    };
    const CommandRun run = runCommand("secret1\rnew\r");
    EXPECT_EQ(run.output, kUpToVerification + "\nNew Password: \nNWDSChangeObjectPassword returned: FD63");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(server1->passwordIs(kUser, kPassword));
}

TEST_F(Command, ANewPasswordTooLongIsNeverSent) {
    // One key over the limit. The verification has already run by then, so 56 is still the last
    // verb.
    const CommandRun run = runCommand("secret1\r" + std::string(128, 'x') + "\r");
    EXPECT_EQ(run.output, kUpToVerification + "\nNew Password: \nPassword longer than 127 characters; nothing was sent.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(server1->verbs().back(), 56u);
}

TEST_F(Command, ALongestPasswordOf127KeysIsChanged) {
    const std::string longest(127, 'q');
    const CommandRun run = runCommand("secret1\r" + longest + "\r");
    EXPECT_EQ(run.output, kSuccessOutput);
    EXPECT_TRUE(server1->passwordIs(kUser, longest));
    EXPECT_EQ(server1->user(kUser).passwordLength, 127u);
}

class NoOneLoggedIn : public ExchangeTest {};

TEST_F(NoOneLoggedIn, TheVerificationOfPublicFails) {
    const CommandRun run = runCommand("secret1\rnew\r");
    // rfind from position 0 tests only how the output begins, which leaves the printed code open.
    EXPECT_EQ(run.output.rfind(kUpToVerification + "\nNWDSVerifyObjectPassword returned: ", 0), 0u) << run.output;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(server1->verbs(), (std::vector<uint32_t>{1})) << "[Public] is no entry of the server's";
}

}  // namespace
}  // namespace exchangetest
