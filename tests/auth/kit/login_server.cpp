/*
 * Plays the server's half of a password login and keeps a record of what the client sent. The
 * constructor hooks respond() into the scripted wire; respond() notes the verb and passes the
 * request to the handler for it. Begin login stores a challenge under the user's entry ID, and
 * finish login, verify and change look it up again, so a begin login has to come first. Those
 * three share openSealed(), which reads the plain fields and opens the RSA envelope behind them. A
 * request off its layout leaves a fault, while a proof that does not match is refused without one.
 */
#include "kit/login_server.h"

#include <algorithm>

#include "ds_auth.h"
#include "kit/key_blobs.h"
#include "kit/server_side.h"

namespace authtest {
namespace {

using dstest::MessageWriter;

constexpr uint32_t kResolve = 1, kRead = 3, kServerName = 53, kChange = 55, kVerify = 56, kBeginLogin = 57,
                   kFinishLogin = 58;
constexpr int32_t kNoSuchEntry = -601;
constexpr std::size_t kHashSize = 16;
constexpr std::size_t kPadSize = 1024;
// Follows from sealSecret() on a 4-byte challenge: 4 data bytes, 7 of padding and 5 of check value
// make 16 bytes of ciphertext, and the 12-byte header brings that to 28.
constexpr std::size_t kEncryptedChallengeSize = 28;
constexpr std::u16string_view kPublicKey = u"Public Key";

// A bounds-checked reader over a request's data.
class Reader {
public:
    explicit Reader(const Bytes& data) : data_(data) {}
    std::optional<uint32_t> u32() {
        // at_ moves only after a check like this one, so it never passes the size and the unsigned
        // subtraction cannot wrap.
        if (data_.size() - at_ < 4) return std::nullopt;
        uint32_t v = uint32_t(data_[at_]) | uint32_t(data_[at_ + 1]) << 8 | uint32_t(data_[at_ + 2]) << 16 |
                     uint32_t(data_[at_ + 3]) << 24;
        at_ += 4;
        return v;
    }
    std::optional<Bytes> bytes(std::size_t n) {
        // Written as a subtraction because n can come straight from the request; at_ + n could
        // wrap where size_t has 32 bits.
        if (data_.size() - at_ < n) return std::nullopt;
        Bytes out(data_.begin() + static_cast<long>(at_), data_.begin() + static_cast<long>(at_ + n));
        at_ += n;
        return out;
    }
    // When the bytes are missing, the length word has already been consumed, so a caller has to
    // give up on the request and not try another read.
    std::optional<Bytes> lengthPrefixed() {
        auto n = u32();
        if (!n) return std::nullopt;
        return bytes(*n);
    }
    bool atEnd() const { return at_ == data_.size(); }

private:
    // A reference, not a copy: the bytes being read must outlive the Reader.
    const Bytes& data_;
    std::size_t at_ = 0;
};

Bytes le32bytes(uint32_t v) { return MessageWriter().u32(v).done(); }

// Little-endian code units and a two-byte terminator, so the 10 characters of "Public Key" become
// 22 bytes.
Bytes utf16(std::u16string_view s) {
    Bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Stops at the shorter of the two, so data beyond the pad's end stays unmasked. Applying the same
// pad again restores the data.
Bytes xorWith(Bytes data, const Bytes& pad) {
    for (std::size_t i = 0; i < data.size() && i < pad.size(); ++i) data[i] ^= pad[i];
    return data;
}

}  // namespace

Bytes passwordHash(uint32_t hashId, const std::string& password) {
    Bytes upper(password.begin(), password.end());
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    Bytes hash(kHashSize);
    // The length is passed as a signed 16-bit number, so a test password has to stay below 32768
    // bytes.
    APHashPassword(hashId, static_cast<int16>(upper.size()), upper.data(), hash.data());
    return hash;
}

Bytes privateKeyBlob(const OracleKey& key) {
    const OraclePrivateParts parts = privateParts(key);
    const Bytes inner = keyBlob(privateItems(key.modulusLE, key.exponentLE, static_cast<std::uint16_t>(key.bits), parts.p,
                                             parts.q, parts.dp, parts.dq, parts.qinv),
                                "PRRSAF");
    // The flag 0 marks the blob as private; certificateOf() keeps the default of 1 for its public
    // key.
    return rsaKeyBlob(inner, 0);
}

Bytes certificateOf(const OracleKey& key) {
    return keyContainer(rsaKeyBlob(keyBlob(publicItems(key.modulusLE, key.exponentLE, static_cast<std::uint16_t>(key.bits)), "PURSAF")));
}

LoginServer::LoginServer(dstest::ScriptedDirectoryServer& wire, std::u16string serverName, uint32_t serverEntryId,
                         const OracleKey& serverKey)
    : certificate(certificateOf(serverKey)),
      wire_(wire),
      serverName_(std::move(serverName)),
      serverEntryId_(serverEntryId),
      serverKey_(serverKey) {
    // The handler holds this, so the LoginServer must stay at the same address for as long as the
    // wire can still call it.
    wire_.respondWith([this](const dstest::DirectoryRequest& request) { return respond(request); });
}

void LoginServer::addUser(const std::u16string& name, uint32_t entryId, uint32_t hashId, const std::string& password,
                          const Bytes& privateKey) {
    User u;
    u.name = name;
    u.entryId = entryId;
    u.hashId = hashId;
    u.hash = passwordHash(hashId, password);
    // The key is sealed under the hash and not the password, which is why a password change has to
    // bring the key along, sealed again.
    u.encryptedKey = sealSecret(u.hash, privateKey);
    u.passwordLength = static_cast<uint32_t>(password.size());
    // Adding a name a second time replaces the whole entry, including its count of changes.
    users_[name] = std::move(u);
}

void LoginServer::referUser(const std::u16string& name, uint32_t entryId, const platform::requester::IpxAddress& holder) {
    referrals_[name] = Referral{entryId, holder};
}

// An unknown name throws std::out_of_range from at(); an empty result means that the entry exists
// but its key does not open under this hash.
std::optional<Bytes> LoginServer::privateKeyUnder(const std::u16string& name, const Bytes& hash) const {
    return openSecret(hash, users_.at(name).encryptedKey).plain;
}

bool LoginServer::passwordIs(const std::u16string& name, const std::string& password) const {
    const User& u = users_.at(name);
    // A change replaces the hash but leaves hashId alone, so old and new passwords are both hashed
    // with the ID given to addUser().
    return u.hash == passwordHash(u.hashId, password);
}

// The pointer leads into the map, whose nodes do not move when other users are added. If two users
// share an entry ID, the one whose name sorts first is found.
User* LoginServer::userByEntry(uint32_t entryId) {
    for (auto& [name, u] : users_)
        if (u.entryId == entryId) return &u;
    return nullptr;
}

// Logs the fault and builds the answer in one step. Handlers whose openSealed() call failed return
// kMalformed directly, because the fault is already logged there.
LoginServer::Answer LoginServer::malformed(std::string what) {
    faults_.push_back(std::move(what));
    return Answer{kMalformed, {}};
}

std::optional<LoginServer::Answer> LoginServer::respond(const dstest::DirectoryRequest& request) {
    // Noted before any check, so verbs() also shows requests that were refused or not understood.
    verbs_.push_back(request.verb);
    // A wrong flag or packet size is logged but does not stop the exchange, so a test can see
    // later faults in the same run.
    if (request.flags != 0) faults_.push_back("message flags not 0");
    if (request.maxReplyData != 514) faults_.push_back("largest reply data per packet not 514");
    Answer answer;
    switch (request.verb) {
        case kResolve: answer = resolve(request); break;
        case kBeginLogin: answer = beginLogin(request); break;
        case kServerName: answer = serverName(request); break;
        case kRead: answer = read(request); break;
        case kFinishLogin: answer = finishLogin(request); break;
        case kVerify: answer = verify(request); break;
        case kChange: answer = change(request); break;
        default: answer = malformed("verb " + std::to_string(request.verb) + " is not one of the exchange");
    }
    // The handler has finished by now: a test that alters the answer here changes what the client
    // sees, not what the server has stored.
    if (onAnswer) onAnswer(request.verb, answer);
    return answer;
}

LoginServer::Answer LoginServer::resolve(const dstest::DirectoryRequest& request) {
    const dstest::ResolveRequest r = dstest::parseResolve(request.data);
    if (!r.wellFormed) return malformed("Resolve Name request off its layout");
    // The order decides between duplicates: the server's own name wins over a user, and a local
    // user over a referral of the same name.
    if (r.name == serverName_) return Answer{0, dstest::resolveLocal(serverEntryId_, wire_.address())};
    if (auto u = users_.find(r.name); u != users_.end())
        return Answer{0, dstest::resolveLocal(u->second.entryId, wire_.address())};
    if (auto ref = referrals_.find(r.name); ref != referrals_.end())
        return Answer{0, dstest::resolveRemote(ref->second.entryId, ref->second.holder)};
    return Answer{kNoSuchEntry, dstest::resolveNotFound(static_cast<uint32_t>(kNoSuchEntry))};
}

LoginServer::Answer LoginServer::beginLogin(const dstest::DirectoryRequest& request) {
    Reader in(request.data);
    auto version = in.u32();
    auto entry = in.u32();
    // The request is exactly 8 bytes, a version of 0 and the entry ID.
    if (!version || !entry || !in.atEnd() || *version != 0) return malformed("begin login request off its layout");
    if (request.replySize < 12) faults_.push_back("begin login reply capacity below 12");
    User* u = userByEntry(*entry);
    if (u == nullptr) return Answer{kNoSuchEntry, {}};
    lastChallenge_ = nextChallenge_;
    // A fixed sequence modulo 2^32 keeps test runs repeatable: the first challenge is 0x5EED0001
    // and the second 0x0CCA3E06.
    nextChallenge_ = nextChallenge_ * 69069u + 12345u;
    // One challenge is held per entry, so a second begin login replaces the first and a proof
    // built on the older one is refused.
    challenges_[u->entryId] = lastChallenge_;
    return Answer{0, MessageWriter().u32(u->hashId).u32(lastChallenge_).done()};
}

// Real servers go on after the name with their own addresses.
LoginServer::Answer LoginServer::serverName(const dstest::DirectoryRequest& request) {
    if (!request.data.empty()) return malformed("server name request carries data");
    MessageWriter w;
    w.string(serverName_).align4().u32(1).u32(0).data(dstest::ipx(wire_.address()).bytes);
    return Answer{0, w.done()};
}

LoginServer::Answer LoginServer::read(const dstest::DirectoryRequest& request) {
    const Bytes expected = MessageWriter()
                               .u32(0)
                               .u32(0xFFFFFFFF)
                               .u32(serverEntryId_)
                               .u32(1)
                               .bytes({0, 0, 0, 0})
                               .u32(1)
                               .data(utf16(kPublicKey))
                               .done();
    // Compared as a whole, so a different entry ID, attribute name or trailing byte is enough to
    // reject the request.
    if (request.data != expected) return malformed("read request is not the 50 bytes of one \"Public Key\" read");
    if (request.replySize != 1124) faults_.push_back("read reply capacity not 1124");
    MessageWriter w;
    // The certificate is taken at the time of the read, so a replacement set by a test takes
    // effect from the next request on.
    w.u32(0xFFFFFFFF).u32(1).u32(1).u32(9).string(kPublicKey).align4().u32(1).data(certificate);
    return Answer{0, w.done()};
}

std::optional<LoginServer::Sealed> LoginServer::openSealed(const dstest::DirectoryRequest& request, std::size_t fields,
                                                           uint32_t version) {
    // The checks run from the cheapest to the RSA operation and stop at the first failure, so a
    // null result comes with one fault that names the reason.
    Reader in(request.data);
    Sealed sealed{nullptr, {}, {}};
    for (std::size_t i = 0; i < fields; ++i) {
        auto v = in.u32();
        if (!v) {
            faults_.push_back("sealed request shorter than its fields");
            return std::nullopt;
        }
        sealed.fields.push_back(*v);
    }
    auto envelope = in.lengthPrefixed();
    if (!envelope || !in.atEnd()) {
        faults_.push_back("envelope length is not the rest of the request");
        return std::nullopt;
    }
    if (sealed.fields[0] != version) {
        faults_.push_back("sealed request of version " + std::to_string(sealed.fields[0]));
        return std::nullopt;
    }
    // The entry ID is the last plain field: finish login sends version, flag and entry, while
    // verify and change send version and entry.
    sealed.user = userByEntry(sealed.fields.back());
    if (sealed.user == nullptr) {
        faults_.push_back("sealed request for an entry the server does not hold");
        return std::nullopt;
    }
    Opened opened = openEnvelope(serverKey_, *envelope);
    if (!opened.plain) {
        faults_.push_back("envelope: " + opened.why);
        return std::nullopt;
    }
    sealed.plain = std::move(*opened.plain);
    return sealed;
}

LoginServer::Answer LoginServer::finishLogin(const dstest::DirectoryRequest& request) {
    auto sealed = openSealed(request, 3, 2);
    if (!sealed) return Answer{kMalformed, {}};
    if (sealed->fields[1] > 1) faults_.push_back("finish login's second field is neither 0 nor 1");
    lastFlag_ = sealed->fields[1];
    // The proof is 1064 bytes: a 4-byte nonce, a length word and 1024 bytes of pad, then a length
    // word and 28 bytes of encrypted challenge.
    Reader proof(sealed->plain);
    auto nonce = proof.bytes(4);
    auto padLength = proof.u32();
    // A wrong length leaves pad empty. The next read then starts at the wrong place, but the test
    // below rejects the proof whatever it finds.
    auto pad = padLength && *padLength == kPadSize ? proof.bytes(kPadSize) : std::nullopt;
    auto encryptedChallenge = proof.lengthPrefixed();
    if (!nonce || !pad || !encryptedChallenge || !proof.atEnd() || encryptedChallenge->size() != kEncryptedChallengeSize)
        return malformed("login proof off its layout");
    lastNonce_ = *nonce;
    lastPad_ = *pad;
    User& u = *sealed->user;
    auto challenge = challenges_.find(u.entryId);
    if (challenge == challenges_.end()) return Answer{kRefused, {}};
    Opened opened = openSecret(u.hash, *encryptedChallenge);
    // The client proves that it knows the hash by sealing the challenge under it; opening it must
    // give back the same four little-endian bytes.
    if (!opened.plain || *opened.plain != le32bytes(challenge->second)) return Answer{kRefused, {}};

    FinishLoginAnswer a;
    a.wrapKey = *encryptedChallenge;
    // The nonce ties the reply to this request, and the pad masks the key, which is itself still
    // sealed under the password hash.
    a.content = MessageWriter().bytes(*nonce).data(xorWith(u.encryptedKey, *pad)).done();
    if (onFinishLogin) onFinishLogin(a);
    // Sealed after the hook, so changes to content or wrapKey take effect. A blob set by the hook
    // is sent as it is and makes both irrelevant.
    const Bytes blob = a.blob.empty() ? sealSecret(a.wrapKey, a.content) : a.blob;
    return Answer{a.completion, MessageWriter().u32(a.first).u32(a.second).data(blob).done()};
}

LoginServer::Answer LoginServer::verify(const dstest::DirectoryRequest& request) {
    auto sealed = openSealed(request, 2, 1);
    if (!sealed) return Answer{kMalformed, {}};
    User& u = *sealed->user;
    auto challenge = challenges_.find(u.entryId);
    if (challenge == challenges_.end()) return Answer{kRefused, {}};
    // Copied first, because erasing the entry invalidates the iterator. The erase comes before the
    // size check, so even a malformed envelope uses up the challenge.
    const uint32_t expected = challenge->second;
    challenges_.erase(challenge);  // good for one exchange only
    if (sealed->plain.size() != kEncryptedChallengeSize) return malformed("verify envelope is no encrypted challenge");
    Opened opened = openSecret(u.hash, sealed->plain);
    return Answer{opened.plain && *opened.plain == le32bytes(expected) ? 0 : kRefused, {}};
}

LoginServer::Answer LoginServer::change(const dstest::DirectoryRequest& request) {
    if (request.replySize != 0) faults_.push_back("change request asks for reply data");
    auto sealed = openSealed(request, 2, 0);
    if (!sealed) return Answer{kMalformed, {}};
    User& u = *sealed->user;
    // Kept before parsing, so a test can also inspect a payload that is then rejected.
    lastPayload_ = sealed->plain;
    Reader payload(sealed->plain);
    // The payload is the challenge, the old hash with its length, the new password's length, the
    // new hash with its length, and the re-encrypted key with its length: 52 bytes before the key
    // itself.
    auto challenge = payload.u32();
    auto oldLength = payload.u32();
    auto oldHash = oldLength && *oldLength == kHashSize ? payload.bytes(kHashSize) : std::nullopt;
    auto newLength = payload.u32();
    auto freshLength = payload.u32();
    auto newHash = freshLength && *freshLength == kHashSize ? payload.bytes(kHashSize) : std::nullopt;
    auto key = payload.lengthPrefixed();
    if (!challenge || !oldHash || !newLength || !newHash || !key || !payload.atEnd())
        return malformed("change payload off its layout");
    auto open = challenges_.find(u.entryId);
    const bool challengeGood = open != challenges_.end() && open->second == *challenge;
    // A wrong challenge closes the exchange too, so the client must begin again before another
    // attempt.
    if (open != challenges_.end()) challenges_.erase(open);
    if (!challengeGood || *oldHash != u.hash) return Answer{kRefused, {}};
    // The key must open under the new hash and be the key the entry holds, or the user would lose it.
    Opened fresh = openSecret(*newHash, *key);
    if (!fresh.plain) return malformed("re-encrypted key: " + fresh.why);
    if (fresh.plain != privateKeyUnder(u.name, u.hash)) return malformed("re-encrypted key is not the user's key");
    // Nothing in the entry changes until this point, so a rejected change leaves the old password
    // and key working. The new length is stored as the client states it, since a hash does not
    // reveal it.
    u.hash = *newHash;
    u.encryptedKey = *key;
    u.passwordLength = *newLength;
    ++u.changes;
    return Answer{0, {}};
}

}  // namespace authtest
