// Verification and change end to end: real dsserver processes, the independent workstation of the
// kit, and the store read back afterwards.
#include <gtest/gtest.h>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"

namespace serverkit {
namespace {

class Exchange : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        network_ = new ServerNetwork(testTree());
        fs1_ = network_->start("FS1");
        fs2_ = network_->start("FS2");
        fs3_ = network_->start("FS3");
    }
    static void TearDownTestSuite() {
        delete network_;
        network_ = nullptr;
    }
    static ServerNetwork* network_;
    static Endpoint fs1_, fs2_, fs3_;
};

ServerNetwork* Exchange::network_ = nullptr;
Endpoint Exchange::fs1_, Exchange::fs2_, Exchange::fs3_;

TEST_F(Exchange, VerifiesTheRightPasswordInEitherCaseAndRefusesAWrongOne) {
    DirectoryClient client(fs1_);
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);
    EXPECT_EQ(client.verifyPassword("cn=admin.o=org", "SECRET"), 0);
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secreT!"), DSS_FAILED_PROOF);
    EXPECT_EQ(client.verifyPassword("CN=Nobody.O=Org", "secret"), DSS_NO_SUCH_ENTRY);
}

TEST_F(Exchange, FollowsAReferralListAndAKindTwoAnswerToTheHolder) {
    DirectoryClient client(fs1_);
    auto [sales, kim] = client.resolve("CN=Kim.OU=Sales.O=Org");
    EXPECT_EQ(kim.code, 0);
    EXPECT_EQ(sales->server().port, fs2_.port);
    auto [lab, lee] = client.resolve("CN=Lee.OU=Lab.O=Org");
    EXPECT_EQ(lee.code, 0);
    EXPECT_EQ(lab->server().port, fs3_.port);
    // The first server's referral says kind 6 and kind 2; the holder answers kind 1.
    auto direct = client.resolveOn(client.home(), "CN=Kim.OU=Sales.O=Org", kFlagsUser);
    EXPECT_EQ(direct.kind, 6u);
    EXPECT_EQ(client.resolveOn(client.home(), "CN=Lee.OU=Lab.O=Org", kFlagsUser).kind, 2u);
    EXPECT_EQ(client.resolveOn(*sales, "CN=Kim.OU=Sales.O=Org", kFlagsUser).entryId, direct.entryId);
    // A follow-up for an entry the server does not hold: try the next referral.
    EXPECT_EQ(client.resolveOn(client.home(), "CN=Kim.OU=Sales.O=Org", 0x41).code, DSS_TRY_NEXT_REFERRAL);
    EXPECT_EQ(client.verifyPassword("CN=Kim.OU=Sales.O=Org", "sales1"), 0);
    EXPECT_EQ(client.verifyPassword("CN=Lee.OU=Lab.O=Org", "lab1"), 0);  // a 760-bit user key, a 512-bit server key
}

TEST_F(Exchange, ChangesThePasswordAndKeepsThePrivateKey) {
    DirectoryClient client(fs2_);
    ASSERT_EQ(client.changePassword("CN=Kim.OU=Sales.O=Org", "sales1", "sales2"), 0);
    EXPECT_EQ(client.verifyPassword("CN=Kim.OU=Sales.O=Org", "sales1"), DSS_FAILED_PROOF);
    EXPECT_EQ(client.verifyPassword("CN=Kim.OU=Sales.O=Org", "sales2"), 0);
    // The key the new password opens is the key the old one opened.
    auto [c, kim] = client.resolve("CN=Kim.OU=Sales.O=Org");
    ServerKey key = client.serverKey(*c);
    ASSERT_TRUE(key.key);
    auto openWith = [&](const std::string& password) {
        Login login = client.beginLogin(*c, kim.entryId);
        Bytes hash = passwordHash(login.hashId, password), nonce, pad, encrypted;
        auto reply = c->request(58, client.finishRequest(kim.entryId, *key.key, hash, login.challenge, nonce, pad, encrypted));
        return client.readFinish(reply, hash, nonce, pad, encrypted);
    };
    Finished after = openWith("sales2");
    ASSERT_TRUE(after.checksOut);
    ASSERT_EQ(client.changePassword("CN=Kim.OU=Sales.O=Org", "sales2", "sales1"), 0);
    Finished back = openWith("sales1");
    ASSERT_TRUE(back.checksOut);
    EXPECT_EQ(after.privateKey, back.privateKey);
    EXPECT_EQ(after.privateKey[4], 3);  // an RsaKeyBlob
    EXPECT_NE(after.privateKey[6], 1);  // of a private key
}

TEST_F(Exchange, EnforcesThePolicyOnTheNewPassword) {
    DirectoryClient client(fs1_);
    EXPECT_EQ(client.changePassword("CN=Pat.O=Org", "pat-pass", "short"), DSS_PASSWORD_TOO_SHORT);
    EXPECT_EQ(client.changePassword("CN=Pat.O=Org", "pat-pass", "pat-pass"), DSS_PASSWORD_REUSED);
    ASSERT_EQ(client.changePassword("CN=Pat.O=Org", "pat-pass", "second"), 0);
    ASSERT_EQ(client.changePassword("CN=Pat.O=Org", "second", "thirdly"), 0);
    EXPECT_EQ(client.changePassword("CN=Pat.O=Org", "thirdly", "pat-pass"), DSS_PASSWORD_REUSED);  // two back
    EXPECT_EQ(client.changePassword("CN=Pat.O=Org", "thirdly", "second"), DSS_PASSWORD_REUSED);
    EXPECT_EQ(client.verifyPassword("CN=Pat.O=Org", "thirdly"), 0);
}

TEST_F(Exchange, CarriesLongRequestsInSeveralFragmentsAndCutsRepliesToThePacketSize) {
    DirectoryClient client(fs1_);
    auto [c, admin] = client.resolve("CN=Admin.O=Org");
    Login login = client.beginLogin(*c, admin.entryId);
    ServerKey key = client.serverKey(*c);
    ASSERT_TRUE(key.key);
    Bytes hash = passwordHash(login.hashId, "secret"), nonce, pad, encrypted;
    Bytes request = client.finishRequest(admin.entryId, *key.key, hash, login.challenge, nonce, pad, encrypted);
    ASSERT_GT(request.size(), 2 * 517u);
    // A client that takes 100 bytes of reply data per packet gets the private key in several.
    auto reply = c->request(58, request, 4096, 100);
    EXPECT_GT(reply.packets, 3u);
    EXPECT_TRUE(client.readFinish(reply, hash, nonce, pad, encrypted).checksOut);
}

TEST_F(Exchange, AnswersARetransmittedVerificationFromItsKeptReplyWithoutRunningItAgain) {
    DirectoryClient client(fs1_);
    auto [c, admin] = client.resolve("CN=Admin.O=Org");
    Login login = client.beginLogin(*c, admin.entryId);
    ServerKey key = client.serverKey(*c);
    Bytes request = client.verifyRequest(admin.entryId, *key.key, passwordHash(login.hashId, "secret"), login.challenge);
    Bytes message = le32(514);
    for (Bytes field : {le32(static_cast<std::uint32_t>(12 + request.size())), le32(0), le32(56), le32(16)})
        message.insert(message.end(), field.begin(), field.end());
    message.insert(message.end(), request.begin(), request.end());
    ASSERT_LE(message.size(), 517u);
    Bytes body = {2, 0xFF, 0xFF, 0xFF, 0xFF};
    body.insert(body.end(), message.begin(), message.end());
    const std::uint8_t sequence = c->nextSequence();
    auto first = c->ncp(104, body);
    auto again = c->ncpAt(sequence, 104, body);  // as a requester sends it when the answer is late
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*first, *again);
    EXPECT_EQ((*first)[16], 0);  // completion code 0: the verification ran once, and succeeded
    // The same bytes under a new sequence number are a replay, not a retransmission.
    EXPECT_EQ(c->request(56, request).code, DSS_CHALLENGE_USED);
}

}  // namespace
}  // namespace serverkit
