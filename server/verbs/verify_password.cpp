// Verb 56, verify password: the sealed data is the challenge encrypted under the password hash; it
// must open under the stored hash to exactly the challenge issued.
#include <openssl/crypto.h>

#include "server/verbs/proof.h"

namespace dsserver::verbs {
namespace {
constexpr std::uint32_t kVerifyVersion = 1;
}

Bytes verifyPassword(VerbContext& c) {
    Reader r(c.call.data);
    std::uint32_t version = 0, entryId = 0;
    std::span<const std::uint8_t> envelope;
    if (!r.u32(version) || !r.u32(entryId) || !r.data(envelope, c.call.data.size()) || !r.atEnd())
        return refusal(DSS_UNPARSEABLE_REQUEST);
    if (version != kVerifyVersion) return refusal(DSS_UNSUPPORTED_REQUEST);
    OpenedProof proof;
    if (int16 e = openProof(c, entryId, envelope, ChallengeUse::verify, proof)) return refusal(e);
    auto challenge = openUnderHash(proof.user.hash, proof.sealed);
    if (!challenge || challenge->size() != proof.challenge->value.size() ||
        CRYPTO_memcmp(challenge->data(), proof.challenge->value.data(), challenge->size()) != 0)
        return refusal(failedProof(c, proof.user, "verify: wrong password"));
    if (proof.user.failures != 0) c.store.clearFailures(entryId);
    return successReply().take();
}

}  // namespace dsserver::verbs
