// RC2 block cipher after RFC 2268: key expansion, block encryption and decryption, and CBC over
// whole 8-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace toolkit {

inline constexpr std::size_t kRc2BlockSize = 8;

struct Rc2Schedule {
    std::uint16_t k[64];
};

// Expands a key of 1 to 128 bytes with the given effective key length in bits (1 to 1024).
void rc2Expand(Rc2Schedule& schedule, std::span<const std::uint8_t> key, unsigned effectiveBits);

void rc2EncryptBlock(const Rc2Schedule& schedule, const std::uint8_t in[8], std::uint8_t out[8]);
void rc2DecryptBlock(const Rc2Schedule& schedule, const std::uint8_t in[8], std::uint8_t out[8]);

// CBC over data whose length is a multiple of 8; the chaining value is updated. In place is allowed.
void rc2CbcEncrypt(const Rc2Schedule& schedule, std::uint8_t iv[8], const std::uint8_t* in, std::uint8_t* out,
                   std::size_t length);
void rc2CbcDecrypt(const Rc2Schedule& schedule, std::uint8_t iv[8], const std::uint8_t* in, std::uint8_t* out,
                   std::size_t length);

}  // namespace toolkit
