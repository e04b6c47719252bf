// The common head of the toolbox data blobs and their little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/little_endian.h"
#include "dstypes.h"

namespace primitives {

inline constexpr std::size_t kUnbounded = SIZE_MAX;

enum BlobKind : uint8 {
    kEncryptedKind = 1,
    kRsaKeyKind = 3,
    kKeyContainerKind = 4,
    kCredentialKind = 6,
    kEnvelopeKind = 9,
};

inline constexpr uint8 kSecretKeyAlgorithm = 6;
inline constexpr uint8 kPublicKeyAlgorithm = 9;
inline constexpr std::size_t kEncryptedHeader = 12;
inline constexpr std::size_t kRsaKeyHeader = 10;
inline constexpr std::size_t kEnvelopeHeader = 12;
inline constexpr std::size_t kContainerHeader = 26;  // a key container's items lie after it

using nwclient::get16;
using nwclient::put16;

// Writes 01 00 00 00 kind 00.
void putHead(uint8* blob, uint8 kind);

// The blob's opaque size, reading no header byte at or past `available`; 0 when not a valid blob, or
// when its fields give a size beyond what a 16-bit length can carry.
uint16 opaqueSize(const uint8* blob, std::size_t available);

}  // namespace primitives
