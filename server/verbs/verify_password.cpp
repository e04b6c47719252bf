// Verb 56, verify password: the sealed data is the challenge encrypted under the password hash; it
// must open under the stored hash to exactly the challenge issued.
#include "server/verbs/proof.h"

namespace dsserver::verbs {
namespace {
constexpr std::uint32_t kVerifyVersion = 1;
}

Bytes verifyPassword(VerbContext& c) {
    std::uint32_t entryId = 0;
    std::span<const std::uint8_t> envelope;
    if (int16 e = parseSealedRequest(c.call.data, kVerifyVersion, entryId, envelope)) return refusal(e);
    OpenedProof proof;
    if (int16 e = openProof(c, entryId, envelope, ChallengeUse::verify, proof)) return refusal(e);
    if (!provesChallenge(proof.user.hash, proof.sealed, *proof.challenge))
        return refusal(failedProof(c, proof, "verify: wrong password"));
    if (int16 e = provedProof(c, proof)) return refusal(e);
    return successReply().take();
}

}  // namespace dsserver::verbs
