// Opening an Envelope sealed with the server's public key: the first item is an RSA blob holding a
// random secret key, the second the payload encrypted under it.
#pragma once

#include <optional>
#include <span>

#include "server/crypto/rsa_key.h"
#include "server/crypto/secure_bytes.h"

namespace dsserver::crypto {

inline constexpr std::uint8_t kEnvelopeKind = 9;

// The payload, or nothing when the envelope, an RSA block, a check value or the padding does not hold.
std::optional<SecureBytes> openEnvelope(std::span<const std::uint8_t> envelope, PrivateOperation& key);

// The RSA blob's plaintext (an EncryptedBlob of algorithm 9 opened block by block).
std::optional<SecureBytes> decryptWithPrivateKey(std::span<const std::uint8_t> blob, PrivateOperation& key);

}  // namespace dsserver::crypto
