// The steps verbs 55, 56 and 58 share before their own payload: the user entry, the connection's
// challenge (spent here, whatever follows), the lockout and the envelope sealed with the server key;
// and how their outcomes are counted and audited.
#pragma once

#include <optional>
#include <span>

#include "server/crypto/secure_bytes.h"
#include "server/verbs/account_gate.h"
#include "server/verbs/verb.h"

namespace dsserver::verbs {

struct OpenedProof {
    std::optional<AccountGate> gate;  // held until the proof's outcome is recorded
    store::User user;                  // as stored when the gate was taken
    Challenge* challenge = nullptr;
    crypto::SecureBytes sealed;  // the envelope's payload
};

// The request of verbs 55 and 56: version, entry ID, then the envelope to the end of the data.
// 0, or the refusal code.
int16 parseSealedRequest(std::span<const std::uint8_t> data, std::uint32_t version, std::uint32_t& entryId,
                         std::span<const std::uint8_t>& envelope);

// 0, or the refusal code (already audited). On 0 the account's gate is held.
int16 openProof(VerbContext& c, std::uint32_t entryId, std::span<const std::uint8_t> envelope, ChallengeUse use,
                OpenedProof& out);

// A wrong password: counted for intruder detection and audited. Returns DSS_FAILED_PROOF, or
// DSS_STORE_FAILURE (logged) when the store could not record it: it is counted in memory anyway.
int16 failedProof(VerbContext& c, OpenedProof& proof, const char* note);

// A proof that checked: the account's count starts again. 0, or DSS_STORE_FAILURE (logged) when a
// count the store holds cannot be cleared. With no count, nothing is written.
int16 provedProof(VerbContext& c, OpenedProof& proof);

// Whether the hash is the one stored when the challenge was issued and no longer the one stored: a
// proof by it is stale (an administrator set a password meanwhile), refused but not counted.
bool staleSinceIssued(const Challenge& issued, const store::User& user, std::span<const std::uint8_t> hash);

// Records the outcome (0 or a refusal) in the audit; never anything secret.
void auditOutcome(VerbContext& c, std::uint32_t entryId, int16 outcome, const char* note);

// Whether the encrypted challenge opens under the hash to exactly the challenge issued.
bool provesChallenge(std::span<const std::uint8_t> hash, std::span<const std::uint8_t> encryptedChallenge,
                     const Challenge& issued);

// Decrypts a secret-key blob of exactly its own size under the 16-byte hash.
std::optional<crypto::SecureBytes> openUnderHash(std::span<const std::uint8_t> hash, std::span<const std::uint8_t> blob);

}  // namespace dsserver::verbs
