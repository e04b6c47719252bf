// The ChaCha20 block function (RFC 8439, section 2.3): the core of the toolkit's random source.
#pragma once

#include <cstdint>

namespace toolkit {

// out = the 64-byte block for this key, counter and nonce.
void chacha20Block(const std::uint8_t key[32], std::uint32_t counter, const std::uint8_t nonce[12],
                   std::uint8_t out[64]);

}  // namespace toolkit
