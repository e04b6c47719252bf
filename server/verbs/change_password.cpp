// Verb 55, change password: the payload repeats the challenge, proves the old hash, carries the new
// hash and length and the private key re-encrypted under the new hash. Only when every check holds
// are the new hash and key stored, together, in one transaction.
#include <openssl/crypto.h>

#include "server/crypto/password.h"
#include "server/crypto/secret_key.h"
#include "server/verbs/proof.h"

namespace dsserver::verbs {
namespace {

constexpr std::uint32_t kChangeVersion = 0;

// The spans own nothing: they view the decrypted payload and are good only while the opened proof
// lives.
struct ChangePayload {
    std::span<const std::uint8_t> challenge, oldHash, newHash, newKey;
    std::uint32_t newLength = 0;
};

// The length prefix must be exactly kHashSize, so later code never meets a short or long hash.
bool hashField(Reader& r, std::span<const std::uint8_t>& out) {
    std::uint32_t size = 0;
    return r.u32(size) && size == store::kHashSize && r.bytes(store::kHashSize, out);
}

bool parsePayload(std::span<const std::uint8_t> plain, ChangePayload& out) {
    Reader r(plain);
    return r.bytes(4, out.challenge) && hashField(r, out.oldHash) && r.u32(out.newLength) &&
           hashField(r, out.newHash) && r.data(out.newKey, plain.size()) && r.atEnd();
}

// Takes the same time wherever the first difference lies. The sizes are compared first because
// CRYPTO_memcmp reads equally many bytes from both.
bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Worked out for each user, since the hash ID goes into the hash.
bool isEmptyPassword(const store::User& user, std::span<const std::uint8_t> hash) {
    crypto::SecureBytes empty = crypto::passwordHash(user.hashId, "");
    return same(hash, std::span<const std::uint8_t>(empty.data(), empty.size()));
}

int16 change(VerbContext& c, std::uint32_t entryId, std::span<const std::uint8_t> envelope) {
    OpenedProof proof;
    if (int16 e = openProof(c, entryId, envelope, ChallengeUse::change, proof)) return e;
    ChangePayload p;
    if (!parsePayload(proof.sealed, p)) {
        auditOutcome(c, entryId, DSS_UNPARSEABLE_REQUEST, "change: payload does not parse");
        return DSS_UNPARSEABLE_REQUEST;
    }
    if (!same(p.challenge, proof.challenge->value)) {
        auditOutcome(c, entryId, DSS_CHALLENGE_MISMATCH, "change: another challenge");
        return DSS_CHALLENGE_MISMATCH;
    }
    const store::User& user = proof.user;
    // Must come before the comparison with the current hash: a proof by the hash that was valid at
    // issue would otherwise be handled as a wrong password.
    if (staleSinceIssued(*proof.challenge, user, p.oldHash)) {
        auditOutcome(c, entryId, DSS_FAILED_PROOF, "change: password set meanwhile");
        return DSS_FAILED_PROOF;
    }
    if (!same(p.oldHash, user.hash)) return failedProof(c, proof, "change: wrong old password");
    // The new key blob has to open under the new hash before anything is stored; otherwise the
    // user would be left with a private key that the new password cannot open.
    auto offered = openUnderHash(p.newHash, p.newKey);
    if (!offered) {
        auditOutcome(c, entryId, DSS_BAD_KEY_BLOB, "change: key does not open under the new password");
        return DSS_BAD_KEY_BLOB;
    }
    auto held = openUnderHash(user.hash, user.encryptedKey);
    if (!held) {
        auditOutcome(c, entryId, DSS_STORE_FAILURE, "change: stored key does not open");
        return DSS_STORE_FAILURE;
    }
    // Both blobs are compared opened, as the same key is encrypted differently under each hash. A
    // change may rewrap the private key but not swap it for another.
    if (!same(*offered, *held)) {
        auditOutcome(c, entryId, DSS_KEY_MISMATCH, "change: not the key held");
        return DSS_KEY_MISMATCH;
    }
    // The server sees only the hash, but it knows the empty password's: no length declared makes it long.
    if (p.newLength < user.policy.minimumLength || (user.policy.minimumLength > 0 && isEmptyPassword(user, p.newHash))) {
        // With a minimum of 5, a declared length of 8 still ends here if the new hash is the empty
        // password's. With a minimum of 0 neither test holds, and an empty password is accepted.
        auditOutcome(c, entryId, DSS_PASSWORD_TOO_SHORT, "change: new password too short");
        return DSS_PASSWORD_TOO_SHORT;
    }
    Bytes newKey(p.newKey.begin(), p.newKey.end());
    store::AuditRecord done{c.wallNow, entryId, c.call.peer.text(), static_cast<int>(c.call.verb), 0, "password changed"};
    // The old hash goes along although it was checked above: the gate covers only this process,
    // and another server on the same store may have changed the password since the row was read.
    const store::ChangeResult result =
        c.store.changePassword(entryId, p.oldHash, p.newHash, newKey, user.policy.history, c.wallNow, done);
    // Raised before the result is looked at, so that a failed write also makes waiting messages
    // read the row again.
    proof.gate->written();  // a change clears the count
    switch (result) {
        case store::ChangeResult::changed:
            // Failures kept in memory are dropped only once the store has taken the change.
            proof.gate->clear();
            return NW_SUCCESS;
        // Audited but not passed to failedProof: the old hash matched the row when it was read.
        case store::ChangeResult::staleHash:
            auditOutcome(c, entryId, DSS_FAILED_PROOF, "change: password changed meanwhile");
            return DSS_FAILED_PROOF;
        case store::ChangeResult::reused:
            auditOutcome(c, entryId, DSS_PASSWORD_REUSED, "change: password used before");
            return DSS_PASSWORD_REUSED;
        case store::ChangeResult::failed: break;
    }
    auditOutcome(c, entryId, DSS_STORE_FAILURE, "change: store failure");
    return DSS_STORE_FAILURE;
}

}  // namespace

Bytes changePassword(VerbContext& c) {
    std::uint32_t entryId = 0;
    std::span<const std::uint8_t> envelope;
    if (int16 e = parseSealedRequest(c.call.data, kChangeVersion, entryId, envelope)) return refusal(e);
    // Success takes this way too: the reply then carries NW_SUCCESS as its code.
    return refusal(change(c, entryId, envelope));
}

}  // namespace dsserver::verbs
