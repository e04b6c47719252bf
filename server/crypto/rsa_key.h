// An RSA key pair over OpenSSL: generation, the DER form the store keeps, the numbers the key blobs
// carry, and the raw private operation that opens envelopes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "server/crypto/secure_bytes.h"
#include "server/wire/bytes.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;

namespace dsserver::crypto {

// Modulus sizes the client's toolkit takes: 256 to 760 bits; the server makes 512 (default) or 760.
inline constexpr unsigned kDefaultKeyBits = 512;
inline constexpr unsigned kMinKeyBits = 512;
inline constexpr unsigned kMaxKeyBits = 760;

// The numbers of a key, little-endian, as the key blobs hold them.
struct RsaNumbers {
    unsigned bits = 0;
    Bytes modulus, exponent;
    SecureBytes primeP, primeQ, exponentP, exponentQ, coefficient;  // empty for a public key
};

class RsaKey {
public:
    static std::optional<RsaKey> generate(unsigned bits);
    static std::optional<RsaKey> fromDer(std::span<const std::uint8_t> der);

    RsaKey(RsaKey&&) noexcept;
    RsaKey& operator=(RsaKey&&) noexcept;
    ~RsaKey();

    SecureBytes toDer() const;
    unsigned bits() const { return bits_; }
    std::optional<RsaNumbers> numbers(bool withPrivate) const;
    EVP_PKEY* pkey() const { return pkey_; }

private:
    explicit RsaKey(EVP_PKEY* pkey);
    EVP_PKEY* pkey_ = nullptr;
    unsigned bits_ = 0;
};

// The raw private operation c^d mod n on one block, kept ready for one thread's use.
class PrivateOperation {
public:
    explicit PrivateOperation(const RsaKey& key);
    ~PrivateOperation();
    PrivateOperation(const PrivateOperation&) = delete;
    PrivateOperation& operator=(const PrivateOperation&) = delete;

    unsigned bits() const { return bits_; }
    // Little-endian block of (bits + 7) / 8 bytes in and out; false when it is not below the modulus.
    bool run(std::span<const std::uint8_t> blockLE, std::span<std::uint8_t> outLE);

private:
    EVP_PKEY_CTX* ctx_ = nullptr;
    unsigned bits_;
};

}  // namespace dsserver::crypto
