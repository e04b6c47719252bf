// The workstation's side of the directory's cryptography, written for the tests from the byte
// layouts over OpenSSL: secret-key blobs (RC2-CBC, padding, 5-byte check), RSA public-key blobs and
// envelopes, the certificate's public key. Independent of both the client library and the server;
// only the directory's own hash and check value are shared code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace serverkit {

using Bytes = std::vector<std::uint8_t>;

struct PublicKey {
    unsigned bits = 0;
    Bytes modulus, exponent;  // little-endian
    Bytes rsaKeyBlob;         // item 5 of the certificate, as it came
};

// The 16-byte hash of the password, upper-cased a to z as the workstation does, under the hash ID.
Bytes passwordHash(std::uint32_t hashId, const std::string& password);

Bytes secretKeyEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
std::optional<Bytes> secretKeyDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> blob);

// Item 5 of a KeyContainer, read as an RsaKeyBlob around a "PURSAF" blob.
std::optional<PublicKey> certificateKey(std::span<const std::uint8_t> certificate);

Bytes publicKeyEncrypt(const PublicKey& key, std::span<const std::uint8_t> data);
// An envelope of two items: a random 28-byte secret under the public key, the data under the secret.
Bytes seal(const PublicKey& key, std::span<const std::uint8_t> data);
// The same under a secret of the caller's choosing (of any length, for envelopes that lie).
Bytes sealUnder(const PublicKey& key, std::span<const std::uint8_t> secret, std::span<const std::uint8_t> data);

// Opaque size of a toolbox blob (kinds 1, 3, 4 and 9); 0 when not one or not all there.
std::size_t blobSize(std::span<const std::uint8_t> blob);

Bytes randomBytes(std::size_t n);

}  // namespace serverkit
