// A directory server that does the server's side of the password exchange, worked out with OpenSSL and
// written from the message layouts alone: it resolves its users and itself (verb 1), begins logins (57),
// names itself (53), hands out its certificate (3), checks the proofs of finish login (58) and
// verification (56) against the stored hash, and checks and stores a change (55). It rides on a scripted
// server, so anything scripted there is answered first; every way in which a request strays from its
// layout is written down in faults().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/openssl_oracle.h"
#include "support/scripted_servers.h"

namespace authtest {

// What this server answers to a proof that does not check out, and to a request off its layout.
inline constexpr int32_t kRefused = -222;
inline constexpr int32_t kMalformed = -708;

struct User {
    std::u16string name;  // canonical and typed, as resolution asks for it
    uint32_t entryId = 0;
    uint32_t hashId = 0;
    Bytes hash;          // of the upper-cased password
    Bytes encryptedKey;  // the private key blob under the hash
    uint32_t passwordLength = 0;
    int changes = 0;
};

// Finish login's answer before it is wrapped under the encrypted challenge; a test may change any of it.
struct FinishLoginAnswer {
    int32_t completion = 0;
    uint32_t first = 0x11111111, second = 0x22222222;
    Bytes content;  // nonce, key length, the masked key: what the reply blob holds
    Bytes wrapKey;  // the key the content is sealed under (the encrypted challenge)
    Bytes blob;     // the sealed content; left empty, it is made from content and wrapKey
};

// The password hash as the server keeps it: of the password's bytes with a to z upper-cased.
Bytes passwordHash(uint32_t hashId, const std::string& password);

// The user's private key: an RsaKeyBlob that is no public key, holding a "PRRSAF" blob of the key.
Bytes privateKeyBlob(const OracleKey& key);

// The certificate of a server: a key container whose item 5 is the RsaKeyBlob of the public key.
Bytes certificateOf(const OracleKey& key);

class LoginServer {
public:
    using Answer = dstest::ScriptedDirectoryServer::Answer;

    LoginServer(dstest::ScriptedDirectoryServer& wire, std::u16string serverName, uint32_t serverEntryId,
                const OracleKey& serverKey);

    void addUser(const std::u16string& name, uint32_t entryId, uint32_t hashId, const std::string& password,
                 const Bytes& privateKey);
    // Resolution of this name is answered with the server that holds it (a kind 2 answer).
    void referUser(const std::u16string& name, uint32_t entryId, const platform::requester::IpxAddress& holder);

    const User& user(const std::u16string& name) const { return users_.at(name); }
    // The private key the user's entry holds, opened under the hash; nothing when it does not open.
    std::optional<Bytes> privateKeyUnder(const std::u16string& name, const Bytes& hash) const;
    bool passwordIs(const std::u16string& name, const std::string& password) const;

    // The certificate verb 3 hands out (a test may replace it).
    Bytes certificate;
    // Called on every finish-login answer before it is sealed.
    std::function<void(FinishLoginAnswer&)> onFinishLogin;
    // Called on every answer before it is sent, with the verb it answers.
    std::function<void(uint32_t verb, Answer&)> onAnswer;

    const std::vector<std::string>& faults() const { return faults_; }
    const std::vector<uint32_t>& verbs() const { return verbs_; }
    // What the last finish login carried: its nonce and pad, and the field that asks for no reply values.
    const Bytes& lastNonce() const { return lastNonce_; }
    const Bytes& lastPad() const { return lastPad_; }
    uint32_t lastFinishLoginFlag() const { return lastFlag_; }
    // The challenge of the last begin login.
    uint32_t lastChallenge() const { return lastChallenge_; }
    // The plaintext of the last change payload, as it was sealed.
    const Bytes& lastChangePayload() const { return lastPayload_; }

private:
    std::optional<Answer> respond(const dstest::DirectoryRequest& request);
    Answer resolve(const dstest::DirectoryRequest& request);
    Answer beginLogin(const dstest::DirectoryRequest& request);
    Answer serverName(const dstest::DirectoryRequest& request);
    Answer read(const dstest::DirectoryRequest& request);
    Answer finishLogin(const dstest::DirectoryRequest& request);
    Answer verify(const dstest::DirectoryRequest& request);
    Answer change(const dstest::DirectoryRequest& request);

    // The user a sealed request names and what its envelope holds; nothing (and a fault) when it does not
    // open. fields: the uint32 fields before the envelope's length, the first of which is the version.
    struct Sealed {
        User* user;
        std::vector<uint32_t> fields;
        Bytes plain;
    };
    std::optional<Sealed> openSealed(const dstest::DirectoryRequest& request, std::size_t fields, uint32_t version);
    User* userByEntry(uint32_t entryId);
    Answer malformed(std::string what);

    dstest::ScriptedDirectoryServer& wire_;
    std::u16string serverName_;
    uint32_t serverEntryId_;
    const OracleKey& serverKey_;
    std::map<std::u16string, User> users_;
    struct Referral {
        uint32_t entryId;
        platform::requester::IpxAddress holder;
    };
    std::map<std::u16string, Referral> referrals_;
    std::map<uint32_t, uint32_t> challenges_;  // entry ID: the challenge of its open exchange
    uint32_t nextChallenge_ = 0x5EED0001;
    std::vector<std::string> faults_;
    std::vector<uint32_t> verbs_;
    Bytes lastNonce_, lastPad_, lastPayload_;
    uint32_t lastFlag_ = 0, lastChallenge_ = 0;
};

}  // namespace authtest
