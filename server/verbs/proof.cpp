#include "server/verbs/proof.h"

#include <openssl/crypto.h>

#include "server/crypto/envelope.h"
#include "server/crypto/secret_key.h"

namespace dsserver::verbs {

void auditOutcome(VerbContext& c, std::uint32_t entryId, int16 outcome, const char* note) {
    c.store.audit({c.wallNow, entryId, c.call.peer.text(), static_cast<int>(c.call.verb), outcome, note});
}

int16 failedProof(VerbContext& c, const store::User& user, const char* note) {
    c.store.recordFailure(user.entryId, c.wallNow, c.settings.lockout,
                          {c.wallNow, user.entryId, c.call.peer.text(), static_cast<int>(c.call.verb), DSS_FAILED_PROOF,
                           note});
    return DSS_FAILED_PROOF;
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
    if (!c.store.entryById(entryId)) return DSS_NO_SUCH_ENTRY;
    auto user = c.store.user(entryId);
    if (!user) return DSS_NOT_A_USER;
    if (int16 e = c.challenges.take(c.call.connection, entryId, use, c.now, out.challenge)) return e;
    if (user->disabled) {  // since the challenge was issued
        auditOutcome(c, entryId, DSS_ACCOUNT_DISABLED, "account disabled");
        return DSS_ACCOUNT_DISABLED;
    }
    if (user->lockedUntil > c.wallNow) {
        auditOutcome(c, entryId, DSS_ACCOUNT_LOCKED, "account locked");
        return DSS_ACCOUNT_LOCKED;
    }
    auto sealed = crypto::openEnvelope(envelope, *c.identity.key);
    if (!sealed) {
        auditOutcome(c, entryId, DSS_BAD_ENVELOPE, "envelope does not open");
        return DSS_BAD_ENVELOPE;
    }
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
