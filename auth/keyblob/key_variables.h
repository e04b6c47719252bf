// The toolkit's key numbers: process-wide, as the toolkit keeps them, so only one key is in use at a
// time and every operation parses its key again. Numbers are 16-bit words, least significant first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dstypes.h"

namespace keyblob {

inline constexpr uint16 kNumberBytes = 106;  // "NN", "EN", "NI"
inline constexpr uint16 kPrimeBytes = 50;    // "PN", "QN", "DP", "DQ", "CR"
inline constexpr std::size_t kNumberWords = kNumberBytes / 2;
inline constexpr std::size_t kPrimeWords = kPrimeBytes / 2;

struct KeyVariables {
    uint16 bits;
    uint16 primeBits;
    uint16 wordsPerPrime;
    uint16 bytesPerPrime;
    uint16 modulus[kNumberWords];
    uint16 exponent[kNumberWords];
    uint16 montgomery[kNumberWords];
    bool hasMontgomery;
    // Private key: wiped before every parse, on a failed parse and when the process ends.
    uint16 primeP[kPrimeWords];
    uint16 primeQ[kPrimeWords];
    uint16 exponentP[kPrimeWords];
    uint16 exponentQ[kPrimeWords];
    uint16 coefficient[kPrimeWords];
};

KeyVariables& keyVariables();
void wipePrivateKey();

}  // namespace keyblob
