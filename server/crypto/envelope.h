// Opening an Envelope sealed with the server's public key: the first item is an RSA blob holding a
// random secret key, the second the payload encrypted under it.
#pragma once

#include <optional>
#include <span>

#include "server/crypto/rsa_key.h"
#include "server/crypto/secure_bytes.h"

namespace dsserver::crypto {

inline constexpr std::uint8_t kEnvelopeKind = 9;
// The envelope's first item holds one 28-byte secret: one RSA block, two with room to spare.
inline constexpr std::size_t kMaxSecretBlocks = 2;

// Whether the envelope has its two items and a first item no larger than kMaxSecretBlocks blocks of
// a key of this size: what can be told without a private-key operation.
bool envelopeWithinBounds(std::span<const std::uint8_t> envelope, unsigned keyBits);

// The payload, or nothing when the envelope, an RSA block, a check value or the padding does not hold.
std::optional<SecureBytes> openEnvelope(std::span<const std::uint8_t> envelope, PrivateOperation& key);

// The RSA blob's plaintext (an EncryptedBlob of algorithm 9 opened block by block).
std::optional<SecureBytes> decryptWithPrivateKey(std::span<const std::uint8_t> blob, PrivateOperation& key);

}  // namespace dsserver::crypto
