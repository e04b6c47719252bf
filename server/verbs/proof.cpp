#include "server/verbs/proof.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "server/crypto/envelope.h"
#include "server/crypto/secret_key.h"
#include "server/verbs/event_log.h"

namespace dsserver::verbs {

void auditOutcome(VerbContext& c, std::uint32_t entryId, int16 outcome, const char* note) {
    c.store.audit({c.wallNow, entryId, c.call.peer.text(), static_cast<int>(c.call.verb), outcome, note});
}

namespace {

// The user's row as of now: a snapshot of its own, taken under the account's gate, so that every
// outcome recorded by the proofs before this one shows. (The service logs each refusal with the
// store-failure code, with the store's error.)
std::optional<store::User> currentUser(VerbContext& c, std::uint32_t entryId) {
    c.store.beginMessage();
    return c.store.user(entryId);
}

bool sameCount(const store::User& a, const store::User& b) {
    return a.failures == b.failures && a.firstFailure == b.firstFailure && a.lockedUntil == b.lockedUntil;
}

// 0, or the refusal the account's state calls for (audited). Without the gate, the row may be older
// than the proofs recorded meanwhile: only a cheap refusal before the private-key operation.
int16 accountRefusal(VerbContext& c, const store::User& user, AccountGate* gate) {
    if (user.disabled) {  // since the challenge was issued
        auditOutcome(c, user.entryId, DSS_ACCOUNT_DISABLED, "account disabled");
        return DSS_ACCOUNT_DISABLED;
    }
    if (gate ? gate->locked(user, c.wallNow, c.settings.lockout) : user.lockedUntil > c.wallNow) {
        auditOutcome(c, user.entryId, DSS_ACCOUNT_LOCKED, "account locked");
        return DSS_ACCOUNT_LOCKED;
    }
    return NW_SUCCESS;
}

}  // namespace

int16 failedProof(VerbContext& c, OpenedProof& proof, const char* note) {
    const store::User& before = proof.user;
    const std::uint32_t entryId = before.entryId;
    // Every recorded failure changes the row's count, window or lock.
    bool recorded = c.store.recordFailure(entryId, c.wallNow, c.settings.lockout,
                                          {c.wallNow, entryId, c.call.peer.text(), static_cast<int>(c.call.verb),
                                           DSS_FAILED_PROOF, note});
    proof.gate->written();
    if (!recorded) {
        auto after = currentUser(c, entryId);
        recorded = after && !sameCount(*after, before);
    }
    proof.gate->countFailure(before, recorded, c.wallNow, c.settings.lockout);
    if (recorded) return DSS_FAILED_PROOF;
    char id[16];
    std::snprintf(id, sizeof id, "%08X", entryId);
    logEvent(std::string("lockout: a refused proof of entry ") + id + " counted in memory only");
    return DSS_STORE_FAILURE;
}

int16 provedProof(VerbContext& c, OpenedProof& proof) {
    if (proof.user.failures != 0) {
        const bool cleared = c.store.clearFailures(proof.user.entryId);
        proof.gate->written();
        if (!cleared) return DSS_STORE_FAILURE;
    }
    proof.gate->clear();
    return NW_SUCCESS;
}

int16 parseSealedRequest(std::span<const std::uint8_t> data, std::uint32_t version, std::uint32_t& entryId,
                         std::span<const std::uint8_t>& envelope) {
    Reader r(data);
    std::uint32_t sent = 0;
    if (!r.u32(sent) || !r.u32(entryId) || !r.data(envelope, data.size()) || !r.atEnd()) return DSS_UNPARSEABLE_REQUEST;
    return sent == version ? NW_SUCCESS : DSS_UNSUPPORTED_REQUEST;
}

int16 openProof(VerbContext& c, std::uint32_t entryId, std::span<const std::uint8_t> envelope, ChallengeUse use,
                OpenedProof& out) {
    // Refusals that cost no account work are counted by the service, not written: a sender could
    // otherwise fill the audit at the rate it sends.
    if (!crypto::envelopeWithinBounds(envelope, c.identity.key->bits())) return DSS_BAD_ENVELOPE;
    const std::uint64_t seen = AccountGate::outcomesWritten(entryId);  // before the message's first read
    if (!c.store.entryById(entryId)) return DSS_NO_SUCH_ENTRY;
    auto cached = c.store.user(entryId);
    if (!cached) return DSS_NOT_A_USER;
    if (int16 e = c.challenges.take(c.call.connection, entryId, use, c.now, out.challenge)) return e;
    if (int16 e = accountRefusal(c, *cached, nullptr)) return e;
    // The private-key operation, the proof's costly part, runs before the gate: proofs of one
    // account share their cores.
    auto sealed = crypto::openEnvelope(envelope, *c.identity.key);
    if (!sealed) {
        auditOutcome(c, entryId, DSS_BAD_ENVELOPE, "envelope does not open");
        return DSS_BAD_ENVELOPE;
    }
    // From here to the outcome recorded, one proof for the account at a time in this process.
    out.gate.emplace(entryId);
    auto user = out.gate->writtenSince(seen) ? currentUser(c, entryId) : std::move(cached);
    if (!user) return DSS_NOT_A_USER;  // deleted meanwhile
    if (int16 e = accountRefusal(c, *user, &*out.gate)) return e;
    out.user = std::move(*user);
    out.sealed = std::move(*sealed);
    return NW_SUCCESS;
}

std::optional<crypto::SecureBytes> openUnderHash(std::span<const std::uint8_t> hash, std::span<const std::uint8_t> blob) {
    if (crypto::blobSize(blob) != blob.size()) return std::nullopt;
    return crypto::decryptWithSecretKey(hash, blob);
}

bool staleSinceIssued(const Challenge& issued, const store::User& user, std::span<const std::uint8_t> hash) {
    auto same = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
    };
    return !issued.issuedHash.empty() && same(hash, issued.issuedHash) && !same(hash, user.hash);
}

bool provesChallenge(std::span<const std::uint8_t> hash, std::span<const std::uint8_t> encryptedChallenge,
                     const Challenge& issued) {
    auto challenge = openUnderHash(hash, encryptedChallenge);
    return challenge && challenge->size() == issued.value.size() &&
           CRYPTO_memcmp(challenge->data(), issued.value.data(), issued.value.size()) == 0;
}

}  // namespace dsserver::verbs
