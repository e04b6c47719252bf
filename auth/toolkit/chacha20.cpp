/*
 * Turns a key, a block counter and a nonce into 64 keystream bytes, keeping nothing between calls.
 * Sixteen words are loaded little-endian, stirred on a working copy, added to the starting state
 * and written out. Equal inputs give equal bytes, so a caller must change the counter or nonce for
 * each block under one key.
 */
#include "auth/toolkit/chacha20.h"

#include "auth/toolkit/wipe.h"

namespace toolkit {
namespace {

// n must stay within 1 to 31; at 0 the right shift would be by 32, which is undefined.
inline std::uint32_t rotl(std::uint32_t v, int n) { return v << n | v >> (32 - n); }

inline std::uint32_t load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void quarter(std::uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

}  // namespace

void chacha20Block(const std::uint8_t key[32], std::uint32_t counter, const std::uint8_t nonce[12],
                   std::uint8_t out[64]) {
    std::uint32_t state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) state[4 + i] = load32(key + 4 * i);
    state[12] = counter;
    for (int i = 0; i < 3; ++i) state[13 + i] = load32(nonce + 4 * i);
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = state[i];
    for (int round = 0; round < 10; ++round) {
        // Columns here, diagonals on the next line: ten passes make the twenty rounds.
        quarter(x, 0, 4, 8, 12); quarter(x, 1, 5, 9, 13); quarter(x, 2, 6, 10, 14); quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15); quarter(x, 1, 6, 11, 12); quarter(x, 2, 7, 8, 13); quarter(x, 3, 4, 9, 14);
    }
    // The rounds alone can be run backwards; adding the starting state, key included, is what
    // prevents that.
    for (int i = 0; i < 16; ++i) {
        std::uint32_t v = x[i] + state[i];
        out[4 * i] = static_cast<std::uint8_t>(v);
        out[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        out[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    secureWipe(x, sizeof x);
    secureWipe(state, sizeof state);
}

}  // namespace toolkit
