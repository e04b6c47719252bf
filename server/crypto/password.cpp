/*
 * Hashes passwords and ties a user's private key to the hash. newUserKeys makes the key pair and
 * encrypts its private blob under the password hash, and reencryptKey moves that blob to another
 * hash, so a password change keeps the same key pair.
 */
#include "server/crypto/password.h"

#include "ds_auth.h"
#include "server/crypto/key_blobs.h"
#include "server/crypto/openssl.h"
#include "server/crypto/rsa_key.h"
#include "server/crypto/secret_key.h"

namespace dsserver::crypto {

SecureBytes passwordHash(std::uint32_t hashId, std::string_view password) {
    // Upper-casing works on a copy that is cleansed when released; the caller's password is left
    // as it was.
    SecureBytes upper(password.begin(), password.end());
    for (auto& b : upper)
        if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 'a' + 'A');
    SecureBytes hash(kPasswordHashSize);
    ATB311ENCRYPTPASSWORD(hashId, upper.data(), static_cast<int16>(upper.size()), hash.data());
    return hash;
}

std::optional<UserKeys> newUserKeys(unsigned bits, std::string_view password) {
    auto key = RsaKey::generate(bits);
    if (!key) return std::nullopt;
    // True asks for the primes, exponents and coefficient that privateKeyBlob needs.
    auto numbers = key->numbers(true);
    std::uint8_t id[4];
    if (!numbers || !randomBytes(id)) return std::nullopt;
    UserKeys u;
    u.hashId = get32(id);
    u.hash = passwordHash(u.hashId, password);
    u.publicKey = publicKeyBlob(*numbers);
    SecureBytes privateBlob = privateKeyBlob(*numbers);
    u.encryptedKey = encryptWithSecretKey(u.hash, privateBlob);
    // encryptWithSecretKey reports failure as an empty blob, so it is turned into nothing here.
    if (u.encryptedKey.empty()) return std::nullopt;
    return u;
}

std::optional<Bytes> reencryptKey(std::span<const std::uint8_t> oldHash, std::span<const std::uint8_t> encryptedKey,
                                  std::span<const std::uint8_t> newHash) {
    auto plain = decryptWithSecretKey(oldHash, encryptedKey);
    // A wrong old hash shows up here, through the blob's check value or padding.
    if (!plain) return std::nullopt;
    Bytes out = encryptWithSecretKey(newHash, *plain);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace dsserver::crypto
