// Every refusal of the proof verbs, each for its own reason and with its own code, against a real
// server; after each one the password is still the old one and the key still opens under it.
#include <gtest/gtest.h>

#include <functional>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"

namespace serverkit {
namespace {

const std::string kUser = "CN=Admin.O=Org";
const std::string kPassword = "secret";

// The user's exchange, with the hash of its right password under the challenge's hash ID.
struct Session : UserSession {
    // Depends on the hash ID that came with the challenge, so it must be worked out again after
    // each begin login.
    Bytes hash;

    explicit Session(const Endpoint& server) : UserSession(server, kUser) { hash = passwordHash(login.hashId, kPassword); }
    // Hides the base method so that a new login never leaves the hash of the previous one behind.
    void begin() {
        UserSession::begin();
        hash = passwordHash(login.hashId, kPassword);
    }
    std::int32_t send(std::uint32_t verb, const Bytes& request) { return c->request(verb, request).code; }
    // Answers the session's current challenge. Calling it again does not fetch a new one, which
    // the cases on spent challenges rely on.
    Bytes verify(const std::string& password) {
        return client.verifyRequest(entry, key, passwordHash(login.hashId, password), login.challenge);
    }
    // Finish login under the right hash: the private key.
    Bytes privateKey() { return UserSession::privateKey(hash); }
    // Takes each part separately, so that a case can spoil one and keep the others right. The
    // default length matches the eight characters of "another1", the new password in the cases.
    Bytes change(const Bytes& challenge, const Bytes& oldHash, const Bytes& newHash, const Bytes& reencrypted,
                 std::uint32_t length = 8) {
        return client.changeRequest(entry, key, challenge, oldHash, length, newHash, reencrypted);
    }
};

// The run function may check earlier steps itself; the code it returns is the one compared with
// the expected value.
struct RefusalCase {
    const char* reason;
    std::int32_t expected;
    std::function<std::int32_t(Session&)> run;
};

std::vector<RefusalCase> cases() {
    return {
        {"a wrong password", DSS_FAILED_PROOF, [](Session& s) { return s.send(56, s.verify("wrong")); }},
        {"the same verification sent again after its challenge was used", DSS_CHALLENGE_USED,
         [](Session& s) {
             // Built once, so the second send is byte for byte the same; the first succeeds and
             // uses up the challenge.
             Bytes v = s.verify(kPassword);
             EXPECT_EQ(s.send(56, v), 0);
             return s.send(56, v);
         }},
        {"a verification with no begin login on the connection", DSS_NO_CHALLENGE,
         [](Session& s) {
             // The proof is right for the session's own connection, but a challenge counts only on
             // the connection that asked for it.
             NcpClient fresh(s.c->server());
             EXPECT_TRUE(fresh.connect());
             return fresh.request(56, s.verify(kPassword)).code;
         }},
        {"a challenge issued for another entry", DSS_CHALLENGE_OTHER_ENTRY,
         [](Session& s) {
             auto [c, pat] = s.client.resolve("CN=Pat.O=Org");
             // The connection's challenge is now Pat's, while the verification below still names
             // Admin's entry and carries the earlier challenge. The code expected is the one for
             // the entry.
             s.client.beginLogin(*c, pat.entryId);
             return s.send(56, s.verify(kPassword));
         }},
        {"a finish login sent again", DSS_CHALLENGE_USED,
         [](Session& s) {
             Bytes nonce, pad, encrypted;
             // The three output values serve to read the reply; this case looks only at the codes.
             Bytes f = s.client.finishRequest(s.entry, s.key, s.hash, s.login.challenge, nonce, pad, encrypted);
             EXPECT_EQ(s.send(58, f), 0);
             return s.send(58, f);
         }},
        {"a verification after the challenge served a finish login", DSS_CHALLENGE_USED,
         [](Session& s) {
             // Getting the private key performs a finish login, after which the challenge no
             // longer serves a verification, though a change must still quote it.
             EXPECT_FALSE(s.privateKey().empty());
             return s.send(56, s.verify(kPassword));
         }},
        {"a change that carries another challenge", DSS_CHALLENGE_MISMATCH,
         [](Session& s) {
             // The key comes first because a change is accepted only after a finish login; without
             // that step the answer would be DSS_NO_CHALLENGE.
             Bytes key = s.privateKey(), h = passwordHash(s.login.hashId, "another1");
             Bytes wrong = s.login.challenge;
             wrong[0] ^= 1;
             return s.send(55, s.change(wrong, s.hash, h, secretKeyEncrypt(h, key)));
         }},
        {"a change with a wrong old password", DSS_FAILED_PROOF,
         [](Session& s) {
             Bytes key = s.privateKey(), h = passwordHash(s.login.hashId, "another1");
             // The key is properly encrypted under the new hash, so the old hash is the only thing
             // wrong.
             return s.send(55, s.change(s.login.challenge, passwordHash(s.login.hashId, "nope"), h, secretKeyEncrypt(h, key)));
         }},
        {"a change whose key is encrypted under another hash than the new one", DSS_BAD_KEY_BLOB,
         [](Session& s) {
             Bytes key = s.privateKey(), h = passwordHash(s.login.hashId, "another1");
             // The blob is encrypted under the old hash, so it does not open under the new hash
             // sent beside it.
             return s.send(55, s.change(s.login.challenge, s.hash, h, secretKeyEncrypt(s.hash, key)));
         }},
        {"a change that hands over another key", DSS_KEY_MISMATCH,
         [](Session& s) {
             Bytes key = s.privateKey(), h = passwordHash(s.login.hashId, "another1");
             // One bit is changed before encryption. The blob still opens under the new hash, but
             // the key inside is no longer the account's.
             key[key.size() - 10] ^= 1;
             return s.send(55, s.change(s.login.challenge, s.hash, h, secretKeyEncrypt(h, key)));
         }},
        {"a change sent again after it was refused", DSS_CHALLENGE_USED,
         [](Session& s) {
             Bytes key = s.privateKey(), h = passwordHash(s.login.hashId, "another1");
             Bytes change = s.change(s.login.challenge, s.hash, h, secretKeyEncrypt(s.hash, key));
             // The first refusal has to be for the blob; the second shows that a refused change
             // spends its challenge too.
             EXPECT_EQ(s.send(55, change), DSS_BAD_KEY_BLOB);
             return s.send(55, change);
         }},
        {"an envelope sealed with another key", DSS_BAD_ENVELOPE,
         [](Session& s) {
             // Works on a copy, so the session's real public key stays intact.
             PublicKey other = s.key;
             other.modulus[5] ^= 0x10;
             return s.send(56, s.client.verifyRequest(s.entry, other, s.hash, s.login.challenge));
         }},
        {"a change after a begin login that no finish login followed", DSS_NO_CHALLENGE,
         [](Session& s) {
             Bytes key = s.privateKey(), h = passwordHash(s.login.hashId, "another1");
             // Starts a new login after the finish login of the old one, so the change quotes a
             // challenge that no finish login has answered.
             s.begin();
             return s.send(55, s.change(s.login.challenge, s.hash, h, secretKeyEncrypt(h, key)));
         }},
        {"an envelope whose key takes more RSA blocks than a 28-byte key needs, refused before the challenge is spent", 0,
         [](Session& s) {
             // The secret fills three RSA blocks: for a 1024-bit key, 3 * (127 - 8) = 357 bytes.
             Bytes inner = secretKeyEncrypt(s.hash, s.login.challenge), secret = randomBytes(3 * ((s.key.bits - 1) / 8 - 8));
             // The request is put together by hand: version at offset 0, entry ID at 4, envelope
             // size at 8, then the envelope. The cases below that alter v[0] and v[8] use the same
             // layout.
             Bytes v = le32(1), id = le32(s.entry), envelope = sealUnder(s.key, secret, inner), size = le32(envelope.size());
             for (const Bytes* part : {&id, &size, &envelope}) v.insert(v.end(), part->begin(), part->end());
             EXPECT_EQ(s.send(56, v), DSS_BAD_ENVELOPE);
             // Uses the same challenge again; the expected 0 shows that the refused envelope did
             // not spend it.
             return s.send(56, s.verify(kPassword));
         }},
        {"an envelope length beyond the request", DSS_UNPARSEABLE_REQUEST,
         [](Session& s) {
             Bytes v = s.verify(kPassword);
             v[8] += 1;
             return s.send(56, v);
         }},
        {"a verification of another version", DSS_UNSUPPORTED_REQUEST,
         [](Session& s) {
             Bytes v = s.verify(kPassword);
             v[0] = 2;
             return s.send(56, v);
         }},
        {"a verb this server does not serve", DSS_UNKNOWN_VERB, [](Session& s) { return s.send(54, le32(0)); }},
        {"a begin login on a server entry", DSS_NOT_A_USER,
         [](Session& s) {
             // The request goes out on the connection that resolve returned, not on the session's
             // own.
             auto [c, fs1] = s.client.resolve("CN=FS1.O=Org", kFlagsServer);
             Bytes req = le32(0);
             Bytes id = le32(fs1.entryId);
             req.insert(req.end(), id.begin(), id.end());
             return c->request(57, req, 12).code;
         }},
        {"a begin login for an entry ID that names nothing", DSS_NO_SUCH_ENTRY,
         [](Session& s) { return s.client.beginLogin(*s.c, 0x7777).code; }},
        {"a read of another attribute", DSS_NO_SUCH_ATTRIBUTE,
         [](Session& s) { return s.send(3, s.client.readRequest(s.entry, "Private Key")); }},
        {"a resolve whose name lacks its terminator", DSS_UNPARSEABLE_REQUEST,
         [](Session& s) {
             Bytes r = s.client.resolveRequest(kUser, kFlagsUser);
             // The name starts at offset 16 with two bytes a character, so 14 characters put the
             // terminator at 44.
             r[16 + 2 * kUser.size()] = 'x';  // the terminator's low byte
             return s.send(1, r);
         }},
        {"a server-name request with data", DSS_UNPARSEABLE_REQUEST, [](Session& s) { return s.send(53, le32(0)); }},
    };
}

class Refusal : public ::testing::TestWithParam<std::size_t> {
protected:
    static void SetUpTestSuite() {
        // One server serves the whole suite, which works because no case may leave a change
        // behind. Lockout below passes 3 and is locked after three refusals; 100 here keeps the
        // wrong proofs of these cases from locking the account.
        network_ = new ServerNetwork(testTree(60, 100));
        server_ = network_->start("FS1");
    }
    static void TearDownTestSuite() {
        delete network_;
        network_ = nullptr;
    }
    static ServerNetwork* network_;
    static Endpoint server_;
};

ServerNetwork* Refusal::network_ = nullptr;
Endpoint Refusal::server_;

TEST_P(Refusal, HasItsOwnCodeAndChangesNothing) {
    // The parameter is an index into a freshly built table, so the cases must come in the same
    // order on each call.
    const RefusalCase c = cases()[GetParam()];
    Session s(server_);
    EXPECT_EQ(c.run(s), c.expected) << c.reason;
    // A separate session, because the case may have spent the challenge of the first one.
    Session after(server_);
    EXPECT_EQ(after.send(56, after.verify(kPassword)), 0) << c.reason;
    // The verification has used up its challenge, so the finish login needs a new one.
    after.begin();
    EXPECT_FALSE(after.privateKey().empty()) << c.reason;
}

// The range follows the size of the table, so an added case is run without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, Refusal, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const auto& info) { return "case" + std::to_string(info.param); });

TEST(Lockout, LocksAfterTheRefusedProofsEvenForTheRightPasswordUntilUnlocked) {
    ServerNetwork network(testTree(60, 3));
    Endpoint fs1 = network.start("FS1");
    DirectoryClient client(fs1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.verifyPassword(kUser, "wrong"), DSS_FAILED_PROOF);
    // The right password is refused as well, so the lock takes precedence over a good proof.
    EXPECT_EQ(client.verifyPassword(kUser, kPassword), DSS_ACCOUNT_LOCKED);
    EXPECT_EQ(client.changePassword(kUser, kPassword, "newpass"), DSS_ACCOUNT_LOCKED);
    std::string output;
    ASSERT_EQ(network.run({"user", network.dir() + "/stores", "show", kUser}, "", output), 0);
    EXPECT_NE(output.find("locked until"), std::string::npos) << output;
    ASSERT_EQ(network.run({"user", network.dir() + "/stores", "unlock", kUser}, "", output), 0) << output;
    EXPECT_EQ(client.verifyPassword(kUser, kPassword), 0);
    ASSERT_EQ(network.run({"user", network.dir() + "/stores", "audit", kUser}, "", output), 0);
    EXPECT_NE(output.find("-709"), std::string::npos) << output;
    EXPECT_NE(output.find("unlocked by admin"), std::string::npos) << output;
    // The audit must not contain the password in clear.
    EXPECT_EQ(output.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace serverkit
