// A user's password as the directory keeps it: the one-way hash of its upper-cased bytes under the
// user's password-hash ID, and the user's key pair with the private half encrypted under that hash.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/crypto/secure_bytes.h"
#include "server/wire/bytes.h"

namespace dsserver::crypto {

inline constexpr std::size_t kPasswordHashSize = 16;

// The workstation upper-cases a to z only; every other byte is hashed as typed.
SecureBytes passwordHash(std::uint32_t hashId, std::string_view password);

struct UserKeys {
    std::uint32_t hashId = 0;
    SecureBytes hash;
    Bytes publicKey;     // RsaKeyBlob, public
    Bytes encryptedKey;  // the private RsaKeyBlob encrypted under the hash
};

// A fresh hash ID and key pair of `bits` for a new user with this password.
std::optional<UserKeys> newUserKeys(unsigned bits, std::string_view password);

// The private key re-encrypted under a new hash; nothing when it does not open under the old one.
std::optional<Bytes> reencryptKey(std::span<const std::uint8_t> oldHash, std::span<const std::uint8_t> encryptedKey,
                                  std::span<const std::uint8_t> newHash);

}  // namespace dsserver::crypto
