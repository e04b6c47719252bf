// The key blobs the server hands out and keeps: "PURSAF" and "PRRSAF" item lists closed by their
// check value and trailer, the 10-byte RsaKeyBlob header around them, and the certificate, a
// KeyContainer whose item 5 is the server's public RsaKeyBlob.
#pragma once

#include <cstdint>
#include <optional>

#include "server/crypto/rsa_key.h"
#include "server/crypto/secure_bytes.h"
#include "server/wire/bytes.h"

namespace dsserver::crypto {

inline constexpr std::uint8_t kRsaKeyKind = 3;
inline constexpr std::uint8_t kPublicKeyFlag = 1;
inline constexpr std::uint8_t kPrivateKeyFlag = 0;  // byte 6 of an RsaKeyBlob: anything but 1 is private

// RsaKeyBlob (kind 3) around a "PURSAF" blob of the key's public numbers.
Bytes publicKeyBlob(const RsaNumbers& numbers);
// RsaKeyBlob (kind 3, private) around a "PRRSAF" blob of every number of the key.
SecureBytes privateKeyBlob(const RsaNumbers& numbers);
// KeyContainer (kind 4): items 3, 4, 6 and 7 empty, item 5 the public RsaKeyBlob.
Bytes certificate(const Bytes& publicRsaKeyBlob);
// Item 5 of a certificate, or nothing when it is not a KeyContainer that holds one.
std::optional<Bytes> certificatePublicKey(std::span<const std::uint8_t> certificate);

}  // namespace dsserver::crypto
