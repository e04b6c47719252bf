// OpenSSL's libcrypto as an independent second opinion: RSA keys and their private operation, and RC2.
#pragma once

#include <cstdint>
#include <vector>

namespace authtest {

using Bytes = std::vector<std::uint8_t>;

struct OracleKey {
    unsigned bits;
    unsigned long exponent;
    Bytes modulusLE;
    Bytes exponentLE;
    void* pkey;  // EVP_PKEY, kept for the life of the test program
};

// A key of this size and public exponent, generated once per test program.
const OracleKey& oracleKey(unsigned bits, unsigned long exponent);

// The private half of the key, little-endian: the primes, the exponents modulo each prime less one, and
// the coefficient that recombines them.
struct OraclePrivateParts {
    Bytes p, q, dp, dq, qinv;
};
OraclePrivateParts privateParts(const OracleKey& key);

// c^d mod n of the key, little-endian in and out ((bits + 7) / 8 bytes).
Bytes rsaPrivateRaw(const OracleKey& key, const Bytes& cipherLE);

// RC2 in CBC mode without padding, zero vector unless given.
Bytes rc2Cbc(bool encrypt, const Bytes& key, unsigned effectiveBits, const Bytes& data, const Bytes& iv = Bytes(8, 0));
Bytes rc2Ecb(const Bytes& key, unsigned effectiveBits, const Bytes& block);

}  // namespace authtest
