// Verb 58, finish login: the login proof holds a nonce, a 1024-byte pad and the challenge encrypted
// under the password hash. When the challenge opens under the stored hash, the reply hands back the
// user's private key, still encrypted under that hash, XORed with the pad and sealed under the
// encrypted challenge itself together with the nonce.
#include "server/crypto/secret_key.h"
#include "server/verbs/proof.h"

namespace dsserver::verbs {
namespace {

constexpr std::uint32_t kFinishLoginVersion = 2;
constexpr std::uint32_t kPadSize = 1024;

struct LoginProof {
    std::span<const std::uint8_t> nonce, pad, encryptedChallenge;
};

bool parseProof(std::span<const std::uint8_t> plain, LoginProof& out) {
    Reader r(plain);
    std::uint32_t padSize = 0;
    return r.bytes(4, out.nonce) && r.u32(padSize) && padSize == kPadSize && r.bytes(kPadSize, out.pad) &&
           r.data(out.encryptedChallenge, plain.size()) && r.atEnd();
}

}  // namespace

Bytes finishLogin(VerbContext& c) {
    Reader r(c.call.data);
    std::uint32_t version = 0, noValues = 0, entryId = 0;
    std::span<const std::uint8_t> envelope;
    if (!r.u32(version) || !r.u32(noValues) || !r.u32(entryId) || !r.data(envelope, c.call.data.size()) || !r.atEnd())
        return refusal(DSS_UNPARSEABLE_REQUEST);
    if (version != kFinishLoginVersion || noValues > 1) return refusal(DSS_UNSUPPORTED_REQUEST);
    OpenedProof proof;
    if (int16 e = openProof(c, entryId, envelope, ChallengeUse::finishLogin, proof)) return refusal(e);
    LoginProof login;
    if (!parseProof(proof.sealed, login)) {
        auditOutcome(c, entryId, DSS_UNPARSEABLE_REQUEST, "finish login: proof does not parse");
        return refusal(DSS_UNPARSEABLE_REQUEST);
    }
    if (!provesChallenge(proof.user.hash, login.encryptedChallenge, *proof.challenge)) {
        const crypto::SecureBytes& then = proof.challenge->issuedHash;
        if (staleSinceIssued(*proof.challenge, proof.user, then) &&
            provesChallenge(then, login.encryptedChallenge, *proof.challenge)) {
            auditOutcome(c, entryId, DSS_FAILED_PROOF, "finish login: password set meanwhile");
            return refusal(DSS_FAILED_PROOF);
        }
        return refusal(failedProof(c, proof, "finish login: wrong password"));
    }
    if (int16 e = provedProof(c, proof)) return refusal(e);

    const Bytes& key = proof.user.encryptedKey;
    if (key.size() > kPadSize) return refusal(DSS_STORE_FAILURE);
    crypto::SecureBytes content(8 + key.size());
    std::copy(login.nonce.begin(), login.nonce.end(), content.begin());
    put32(content.data() + 4, static_cast<std::uint32_t>(key.size()));
    for (std::size_t i = 0; i < key.size(); ++i) content[8 + i] = key[i] ^ login.pad[i];
    Bytes blob = crypto::encryptWithSecretKey(login.encryptedChallenge, content);
    if (blob.empty()) return refusal(DSS_STORE_FAILURE);

    proof.challenge->proved = true;
    proof.challenge->spent = false;
    // The two values are this server's to give; it has none to report and sends 0.
    Writer w = successReply();
    w.u32(0).u32(0).data(blob);
    return w.take();
}

}  // namespace dsserver::verbs
