// Fixed-size multiprecision numbers for moduli up to 760 bits, and the modular exponentiation of the
// RSA public operation. The limb width follows the platform: 64 bits where the compiler has a 128-bit
// product, else 32; DSPASS_LIMB_BITS=16 selects the 16-bit path of a small real-mode machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace toolkit {

#if defined(DSPASS_LIMB_BITS) && DSPASS_LIMB_BITS == 16
using Limb = std::uint16_t;
using DoubleLimb = std::uint32_t;
#elif defined(DSPASS_LIMB_BITS) && DSPASS_LIMB_BITS == 32
using Limb = std::uint32_t;
using DoubleLimb = std::uint64_t;
#elif defined(__SIZEOF_INT128__)
using Limb = std::uint64_t;
__extension__ typedef unsigned __int128 DoubleLimb;
#else
using Limb = std::uint32_t;
using DoubleLimb = std::uint64_t;
#endif

inline constexpr unsigned kLimbBits = sizeof(Limb) * 8;
inline constexpr unsigned kMaxModulusBits = 760;
inline constexpr std::size_t kMaxLimbs = (kMaxModulusBits + kLimbBits - 1) / kLimbBits;

// An unsigned number, least significant limb first.
struct Number {
    Limb w[kMaxLimbs];
};

// Loads little-endian 16-bit words (as the toolkit keeps its key numbers); false when the value does not
// fit in a Number.
bool numberFromWords(Number& out, std::span<const std::uint16_t> words);
bool numberFromBytes(Number& out, std::span<const std::uint8_t> bytes);
// Writes exactly out.size() bytes, least significant first (higher limbs beyond are dropped).
void numberToBytes(const Number& n, std::span<std::uint8_t> out);
unsigned bitLength(const Number& n);

// out = x^e mod n, e given as little-endian 16-bit words. False when n is zero.
bool modExp(Number& out, const Number& x, std::span<const std::uint16_t> e, const Number& n);

}  // namespace toolkit
