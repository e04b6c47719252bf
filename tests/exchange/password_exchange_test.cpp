// A whole verification and a whole change through the real requester model, against a server that
// does its side of the exchange with OpenSSL: what the server ends up storing, what the caller's buffers
// hold afterwards, and what the exchange leaves in the task data store.
#include <gtest/gtest.h>

#include <cstring>

#include "dsclient.h"
#include "exchange/exchange_fixture.h"
#include "platform/far_heap.h"

namespace exchangetest {
namespace {

using authtest::kRefused;

// Runs with tables and a context but no login record; a test that needs one calls logIn itself.
class PasswordExchange : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        openContext();
    }
    // The faults are read before the base class destroys the servers. The streamed front() is
    // evaluated only when the check fails, so an empty list is not touched.
    void TearDown() override {
        EXPECT_TRUE(server1->faults().empty()) << server1->faults().front();
        EXPECT_TRUE(server2->faults().empty()) << server2->faults().front();
        ExchangeTest::TearDown();
    }
    // Reads the bytes stored behind the login record. The result is cut to the count actually
    // read, so a short read shows up as a size mismatch in the caller's comparison.
    Bytes tdsPadBytes() {
        Bytes out(NDS_LOGIN_PAD_TDS_BYTES);
        uint16 got = 0;
        EXPECT_EQ(NWREADFROMTDS(LOGIN_RECORD_TAG, static_cast<uint16>(out.size()), NDS_LOGIN_PAD_TDS_OFFSET, out.data(), &got),
                  NW_SUCCESS);
        out.resize(got);
        return out;
    }
};

TEST_F(PasswordExchange, VerifyAcceptsThePasswordInEitherCaseAndLeavesTheBufferUpperCased) {
    for (const std::string typed : {"Secret1", "secret1", "SECRET1"}) {
        Typed password(typed);
        EXPECT_EQ(NWDSVerifyObjectPassword(context_, 0, "CN=Admin", password.data()), NW_SUCCESS) << typed;
        EXPECT_EQ(password.text(), "SECRET1");
    }
}

TEST_F(PasswordExchange, VerifyHandsOnTheServersRefusalOfAWrongPassword) {
    EXPECT_EQ(verify("Secret2"), kRefused);
    EXPECT_EQ(verify(""), kRefused) << "an empty password goes through the whole exchange too";
    // The same six verbs twice, once per call: the refusal comes only with the closing 56, and the
    // second call resolves the name and begins the login anew.
    EXPECT_EQ(server1->verbs(), (std::vector<uint32_t>{1, 57, 53, 1, 3, 56, 1, 57, 53, 1, 3, 56}));
}

TEST_F(PasswordExchange, EmptyAndCodePagePasswordsAreHashedAsTheyAre) {
    struct Case {
        std::string stored, typed;
        int16 expected;
        const char* why;
    } cases[] = {
        {"", "", NW_SUCCESS, "an empty password is hashed with length 0"},
        {"k\xE4se", "K\xE4SE", NW_SUCCESS, "a to z are upper-cased, 0xE4 is not touched"},
        {"K\xC4SE", "k\xE4se", kRefused, "0xE4 is not turned into 0xC4"},
    };
    for (const Case& c : cases) {
        // Registers the same name and entry with this case's stored password, so one server serves
        // all three cases.
        server1->addUser(kUser, kUserEntry, kHashId, c.stored, userKey());
        EXPECT_EQ(verify(c.typed), c.expected) << c.why;
    }
}

// Follows a change from both ends: the caller's buffers come back upper-cased, the server holds
// the new hash, and the private key opened with that hash equals the one the user was created
// with. The closing verifications show that only the new password works.
TEST_F(PasswordExchange, ChangeStoresTheNewHashWithThePrivateKeyIntact) {
    Typed oldPassword("secret1"), newPassword("n3w pass");
    ASSERT_EQ(NWDSChangeObjectPassword(context_, 0, "CN=Admin", oldPassword.data(), newPassword.data()), NW_SUCCESS);
    EXPECT_EQ(oldPassword.text(), "SECRET1");
    EXPECT_EQ(newPassword.text(), "N3W PASS");

    const authtest::User& user = server1->user(kUser);
    EXPECT_EQ(user.changes, 1);
    EXPECT_TRUE(server1->passwordIs(kUser, "N3W PASS"));
    EXPECT_EQ(user.passwordLength, 8u) << "the new password's byte count, without its terminator";
    EXPECT_EQ(server1->privateKeyUnder(kUser, user.hash), userKey());
    EXPECT_EQ(server1->lastFinishLoginFlag(), 1u) << "the change asks for neither reply value";

    EXPECT_EQ(verify("n3w pass"), NW_SUCCESS);
    EXPECT_EQ(verify("secret1"), kRefused);
}

// An empty new password keeps the expected bytes simple while the old one is still proved by its
// hash.
TEST_F(PasswordExchange, ChangePayloadRepeatsTheChallengeAndCarriesBothHashes) {
    ASSERT_EQ(change(kPassword, ""), NW_SUCCESS);
    const Bytes& payload = server1->lastChangePayload();
    ASSERT_GE(payload.size(), 52u);
    const Bytes oldHash = authtest::passwordHash(kHashId, kPassword);
    const Bytes newHash = authtest::passwordHash(kHashId, "");
    const uint32_t challenge = server1->lastChallenge();
    // These fields fill the first 48 bytes: two 32-bit values take 8, and the two hash fields take
    // 20 each, including what the writer puts around the hash.
    const Bytes head = dstest::MessageWriter().u32(challenge).data(oldHash).u32(0).data(newHash).done();
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 48), head);
    // The key field's length starts at byte 48, low byte first, and its data at 52; the sum must
    // equal the payload size, so nothing follows the key.
    EXPECT_EQ(payload.size(), 52u + (payload[48] | payload[49] << 8)) << "the key field runs to the end";
    EXPECT_TRUE(server1->passwordIs(kUser, ""));
}

TEST_F(PasswordExchange, ChangeWithAWrongOldPasswordStopsAtFinishLogin) {
    EXPECT_EQ(change("wrong", "new"), kRefused);
    // The old password is proved by verb 58. Its refusal ends the change, so 55, which would carry
    // the new hash, is not sent.
    EXPECT_EQ(server1->verbs(), (std::vector<uint32_t>{1, 57, 53, 1, 3, 58}));
    EXPECT_EQ(server1->user(kUser).changes, 0);
    EXPECT_TRUE(server1->passwordIs(kUser, kPassword));
}

TEST_F(PasswordExchange, FinishLoginLeavesTheFirstPadBytesBehindTheLoginRecord) {
    logIn(kUser);
    ASSERT_EQ(change(kPassword, "next"), NW_SUCCESS);
    ASSERT_EQ(server1->lastPad().size(), 1024u);
    // Of the 1024 pad bytes only the first 8 are kept, at their own offset behind the login
    // record.
    EXPECT_EQ(tdsPadBytes(), Bytes(server1->lastPad().begin(), server1->lastPad().begin() + 8));
    char name[257] = {};
    EXPECT_EQ(NWDSWhoAmI(context_, name), NW_SUCCESS);
    EXPECT_STREQ(name, "CN=Admin") << "the login record before them is untouched";
}

// The verification and the change run back to back, so the second call shows where a resolution
// starts once the referral has been followed.
TEST_F(PasswordExchange, AUserHeldByAnotherServerIsVerifiedAndChangedThere) {
    ASSERT_EQ(verify(kPassword, "CN=Far"), NW_SUCCESS);
    ASSERT_EQ(change(kPassword, "moved", "CN=Far"), NW_SUCCESS);
    EXPECT_TRUE(server2->passwordIs(kFarUser, "MOVED"));
    EXPECT_EQ(server2->privateKeyUnder(kFarUser, server2->user(kFarUser).hash), userKey());
    EXPECT_EQ(server1->verbs(), (std::vector<uint32_t>{1})) << "the first server only refers to the second";
    // The first five verbs are the verification, which was resolved through server 1; the other
    // seven are the change, whose opening resolve already comes here.
    EXPECT_EQ(server2->verbs(), (std::vector<uint32_t>{57, 53, 1, 3, 56, 1, 57, 53, 1, 3, 58, 55}))
        << "begin login, the server key and the proofs go to the server that holds the entry, where the "
           "second resolution starts";
}

TEST_F(PasswordExchange, AnUnknownUserEndsAtResolution) {
    EXPECT_EQ(verify(kPassword, "CN=Nobody"), DSE_NO_SUCH_OBJECT);
    EXPECT_EQ(change(kPassword, "x", "CN=Nobody"), DSE_NO_SUCH_OBJECT);
    // One resolve per call and nothing after it: no login is begun for a name the server does not
    // hold.
    EXPECT_EQ(server1->verbs(), (std::vector<uint32_t>{1, 1}));
}

TEST_F(PasswordExchange, ANameThatCannotBeCanonicalisedSendsNothing) {
    // The empty part between the two dots makes the name invalid. The code is negative, and it
    // comes from the client, as the server saw no verb.
    EXPECT_LT(verify(kPassword, "CN=A..B"), 0);
    EXPECT_TRUE(server1->verbs().empty());
}

// Calls the resolve and begin-login steps directly, because the random state has to be looked at
// between begin login and whatever would draw from it next.
TEST_F(PasswordExchange, BeginLoginReseedsTheRandomGeneratorFromTheChallenge) {
    uint32 entry = 0;
    uint16 conn = 0;
    ASSERT_EQ(GLOBALRESOLVENAME(context_, DS_RESOLVE_FOR_PASSWORD, reinterpret_cast<const unicode*>(kUser.c_str()), &entry,
                                nullptr, &conn),
              NW_SUCCESS);
    uint32 hashId = 0, challenge = 0;
    // A known state beforehand makes a missing reseed visible.
    randomState = 12345;
    ASSERT_EQ(BEGINLOGIN(conn, entry, &hashId, &challenge), NW_SUCCESS);
    EXPECT_EQ(hashId, kHashId);
    EXPECT_EQ(challenge, server1->lastChallenge());
    const uint32 afterBeginLogin = randomState;
    // The challenge as four bytes, low byte first. Seeding with them again, now from a different
    // state, must give the same result, so the seed depends on these bytes alone.
    const uint8 bytes[4] = {uint8(challenge), uint8(challenge >> 8), uint8(challenge >> 16), uint8(challenge >> 24)};
    APSeedRandom(4, bytes);
    EXPECT_EQ(afterBeginLogin, randomState);
    EXPECT_NE(afterBeginLogin, 12345u);
}

// Finish login on its own: the reply values when asked for, and -223 that still delivers the key.
class FinishLogin : public PasswordExchange {
protected:
    // Takes the exchange up to just before finish login, leaving the tests the connection, entry,
    // challenge, server key and password hash that GETPRIVATEKEY needs. The server has already
    // logged verbs by then, so tests here look at the last verb and not at the whole list.
    void SetUp() override {
        PasswordExchange::SetUp();
        ASSERT_EQ(GLOBALRESOLVENAME(context_, DS_RESOLVE_FOR_PASSWORD, reinterpret_cast<const unicode*>(kUser.c_str()),
                                    &entry, nullptr, &conn),
                  NW_SUCCESS);
        ASSERT_EQ(BEGINLOGIN(conn, entry, &hashId, &challenge), NW_SUCCESS);
        ASSERT_EQ(GETPUBLICKEYFROMCONNECTION(context_, conn, &certificate), NW_SUCCESS);
        // publicKey is taken from certificate and not freed on its own, so certificate has to live
        // until TearDown.
        ASSERT_EQ(APGetPublicKeyFromCertificate(certificate, &publicKey), NW_SUCCESS);
        hash = authtest::passwordHash(hashId, kPassword);
    }
    void TearDown() override {
        APfree(certificate);
        PasswordExchange::TearDown();
    }
    uint32 entry = 0, hashId = 0, challenge = 0;
    uint16 conn = 0;
    uint8* certificate = nullptr;
    const uint8* publicKey = nullptr;
    Bytes hash;
};

TEST_F(FinishLogin, HandsOverBothReplyValuesAndTheKeyWhenAskedFor) {
    uint32 first = 0, second = 0;
    uint8* key = nullptr;
    ASSERT_EQ(GETPRIVATEKEY(conn, publicKey, challenge, entry, hash.data(), &first, &second, &key), NW_SUCCESS);
    // The flag is 0 when the reply values are asked for and 1 when their pointers are null, as the
    // next test shows.
    EXPECT_EQ(server1->lastFinishLoginFlag(), 0u);
    EXPECT_EQ(first, 0x11111111u);
    EXPECT_EQ(second, 0x22222222u);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Bytes(key, key + APDataSize(key)), userKey());
    // The key belongs to the caller, who gives it back with its size; the size is read from the
    // key itself, so before the release.
    APfreeSecret(key, APDataSize(key));
}

TEST_F(FinishLogin, WithoutAKeyPointerReleasesTheKey) {
    EXPECT_EQ(GETPRIVATEKEY(conn, publicKey, challenge, entry, hash.data(), nullptr, nullptr, nullptr), NW_SUCCESS);
    EXPECT_EQ(server1->lastFinishLoginFlag(), 1u);
}

TEST_F(FinishLogin, SuccessWithReplyStillDeliversTheKey) {
    server1->onFinishLogin = [](authtest::FinishLoginAnswer& a) { a.completion = DSE_SUCCESS_WITH_REPLY; };
    uint8* key = nullptr;
    ASSERT_EQ(GETPRIVATEKEY(conn, publicKey, challenge, entry, hash.data(), nullptr, nullptr, &key),
              DSE_SUCCESS_WITH_REPLY);
    // The code is not NW_SUCCESS and yet a key was handed over, so a caller must release it on
    // this code too.
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Bytes(key, key + APDataSize(key)), userKey());
    APfreeSecret(key, APDataSize(key));
}

// A change goes on only after plain success: here finish login, verb 58, is the last thing sent
// although the key arrived.
TEST_F(FinishLogin, SuccessWithReplyEndsAChangeBeforeVerb55) {
    server1->onFinishLogin = [](authtest::FinishLoginAnswer& a) { a.completion = DSE_SUCCESS_WITH_REPLY; };
    EXPECT_EQ(change(kPassword, "other"), DSE_SUCCESS_WITH_REPLY);
    EXPECT_EQ(server1->verbs().back(), 58u);
    EXPECT_EQ(server1->user(kUser).changes, 0);
}

TEST_F(FinishLogin, AnotherHashIsRefusedByTheServer) {
    const Bytes wrong = authtest::passwordHash(hashId, "guess");
    // Starts as a non-null pointer, so the null expected below can only come from the call
    // clearing it.
    uint8* key = reinterpret_cast<uint8*>(&entry);
    EXPECT_EQ(GETPRIVATEKEY(conn, publicKey, challenge, entry, wrong.data(), nullptr, nullptr, &key), kRefused);
    EXPECT_EQ(key, nullptr) << "nothing is handed over on failure";
}

TEST(DStoupper, TurnsOnlyAToZIntoUpperCase) {
    // Goes through all 256 byte values: 'a' (97) becomes 65, while 0xE4 and other code page
    // letters stay as they are.
    for (int c = 0; c < 256; ++c) {
        const uint8 expected = c >= 'a' && c <= 'z' ? static_cast<uint8>(c - 32) : static_cast<uint8>(c);
        EXPECT_EQ(DStoupper(static_cast<uint8>(c)), expected) << c;
    }
}

}  // namespace
}  // namespace exchangetest
