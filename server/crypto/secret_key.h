// Secret-key blobs (an EncryptedBlob of algorithm 6): the directory's padding and 5-byte check value,
// RC2 in CBC mode with a zero vector under the key folded to 8 bytes, 64 effective bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "server/crypto/secure_bytes.h"
#include "server/wire/bytes.h"

namespace dsserver::crypto {

inline constexpr std::size_t kEncryptedHeader = 12;
inline constexpr std::uint8_t kAlgorithmSecretKey = 6;
inline constexpr std::uint8_t kAlgorithmPublicKey = 9;
inline constexpr std::size_t kCheckBytes = 5;

// An EncryptedBlob of the data under the key; empty when the data is empty or the cipher fails.
Bytes encryptWithSecretKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// The plaintext of a secret-key blob of blob.size() bytes or fewer (its own size counts); nothing when
// the blob is not one, or its check value, padding or length do not hold under this key.
std::optional<SecureBytes> decryptWithSecretKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> blob);

// The check value of encrypted data (ring of 5), and its padding count for a block of `block` bytes.
void checkValue(std::span<std::uint8_t> ring, std::span<const std::uint8_t> data);
std::size_t paddingFor(std::size_t n, std::size_t block);

// Opaque size of a toolbox blob (kinds 1, 3, 4 and 9), 0 when it is not one or not all there.
std::size_t blobSize(std::span<const std::uint8_t> blob);

}  // namespace dsserver::crypto
