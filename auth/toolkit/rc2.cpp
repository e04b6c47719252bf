/*
 * Expands a key into 64 schedule words and runs the cipher on blocks held as four little-endian
 * 16-bit words. rc2Expand must fill the schedule before any other call; after that it is only
 * read, so one schedule can serve many calls. The block functions and the CBC loops share
 * encryptWords and decryptWords, which change the caller's words in place. In CBC the caller's iv
 * is the only state carried from one call to the next. The expansion buffer is wiped here, while
 * the schedule stays with the caller.
 */
#include "auth/toolkit/rc2.h"

#include <array>
#include <cstring>

#include "auth/toolkit/wipe.h"

namespace toolkit {
namespace {

// PITABLE of RFC 2268, section 2: a permutation of 0..255 derived from the digits of pi.
constexpr std::array<std::uint8_t, 256> kPiTable = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad,
};

// The operand is promoted to int, so the cast must drop the bits above 16: 0x8001 rotated by 1
// gives 0x10003, cut to 0x0003. s must be 1 to 15.
inline std::uint16_t rol(std::uint16_t x, unsigned s) { return static_cast<std::uint16_t>(x << s | x >> (16 - s)); }
inline std::uint16_t ror(std::uint16_t x, unsigned s) { return static_cast<std::uint16_t>(x >> s | x << (16 - s)); }

inline std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline void store16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// One mixing round of RFC 2268 section 3.1, for all four words; j advances by four.
#define RC2_MIX(K, j)                                                                             \
    r0 = rol(static_cast<std::uint16_t>(r0 + K[j + 0] + (r3 & r2) + (~r3 & r1)), 1);              \
    r1 = rol(static_cast<std::uint16_t>(r1 + K[j + 1] + (r0 & r3) + (~r0 & r2)), 2);              \
    r2 = rol(static_cast<std::uint16_t>(r2 + K[j + 2] + (r1 & r0) + (~r1 & r3)), 3);              \
    r3 = rol(static_cast<std::uint16_t>(r3 + K[j + 3] + (r2 & r1) + (~r2 & r0)), 5)

// Adds to each word a key word picked by the low six bits of its neighbour. The steps are serial:
// r1 is indexed by the r0 just changed, so their order is part of the cipher.
#define RC2_MASH(K)                                              \
    r0 = static_cast<std::uint16_t>(r0 + K[r3 & 63]);           \
    r1 = static_cast<std::uint16_t>(r1 + K[r0 & 63]);           \
    r2 = static_cast<std::uint16_t>(r2 + K[r1 & 63]);           \
    r3 = static_cast<std::uint16_t>(r3 + K[r2 & 63])

// Undoes RC2_MIX for the same j. It starts with r3 because r3 was mixed last, from the finished
// r0, r1 and r2, which are still at hand; each later step then finds its inputs as the forward
// step saw them. The rotation is undone before the subtractions, since it was applied after the
// additions.
#define RC2_RMIX(K, j)                                                                             \
    r3 = static_cast<std::uint16_t>(ror(r3, 5) - K[j + 3] - (r2 & r1) - (~r2 & r0));              \
    r2 = static_cast<std::uint16_t>(ror(r2, 3) - K[j + 2] - (r1 & r0) - (~r1 & r3));              \
    r1 = static_cast<std::uint16_t>(ror(r1, 2) - K[j + 1] - (r0 & r3) - (~r0 & r2));              \
    r0 = static_cast<std::uint16_t>(ror(r0, 1) - K[j + 0] - (r3 & r2) - (~r3 & r1))

// Undoes RC2_MASH in reverse order, so that each index word has the value it had when the forward
// step used it.
#define RC2_RMASH(K)                                             \
    r3 = static_cast<std::uint16_t>(r3 - K[r2 & 63]);           \
    r2 = static_cast<std::uint16_t>(r2 - K[r1 & 63]);           \
    r1 = static_cast<std::uint16_t>(r1 - K[r0 & 63]);           \
    r0 = static_cast<std::uint16_t>(r0 - K[r3 & 63])

// Sixteen mixing rounds in groups of five, six and five, with a mash between groups. Each mixing
// round takes four key words, so j runs from 0 to 60 and every schedule word is used once by the
// mixing; the mashes pick theirs by data.
inline void encryptWords(const std::uint16_t* K, std::uint16_t& w0, std::uint16_t& w1, std::uint16_t& w2,
                         std::uint16_t& w3) {
    std::uint16_t r0 = w0, r1 = w1, r2 = w2, r3 = w3;
    RC2_MIX(K, 0); RC2_MIX(K, 4); RC2_MIX(K, 8); RC2_MIX(K, 12); RC2_MIX(K, 16);
    RC2_MASH(K);
    RC2_MIX(K, 20); RC2_MIX(K, 24); RC2_MIX(K, 28); RC2_MIX(K, 32); RC2_MIX(K, 36); RC2_MIX(K, 40);
    RC2_MASH(K);
    RC2_MIX(K, 44); RC2_MIX(K, 48); RC2_MIX(K, 52); RC2_MIX(K, 56); RC2_MIX(K, 60);
    w0 = r0; w1 = r1; w2 = r2; w3 = r3;
}

// The exact mirror of encryptWords: key words from the top down, and the same five, six, five
// grouping. A change to the order in one needs the same change in the other.
inline void decryptWords(const std::uint16_t* K, std::uint16_t& w0, std::uint16_t& w1, std::uint16_t& w2,
                         std::uint16_t& w3) {
    std::uint16_t r0 = w0, r1 = w1, r2 = w2, r3 = w3;
    RC2_RMIX(K, 60); RC2_RMIX(K, 56); RC2_RMIX(K, 52); RC2_RMIX(K, 48); RC2_RMIX(K, 44);
    RC2_RMASH(K);
    RC2_RMIX(K, 40); RC2_RMIX(K, 36); RC2_RMIX(K, 32); RC2_RMIX(K, 28); RC2_RMIX(K, 24); RC2_RMIX(K, 20);
    RC2_RMASH(K);
    RC2_RMIX(K, 16); RC2_RMIX(K, 12); RC2_RMIX(K, 8); RC2_RMIX(K, 4); RC2_RMIX(K, 0);
    w0 = r0; w1 = r1; w2 = r2; w3 = r3;
}

}  // namespace

// Stretches the key to 128 bytes, then narrows it to the effective length and rebuilds the rest
// from that. Key length and effective length are independent, so the same key bytes with another
// effectiveBits give a different schedule.
void rc2Expand(Rc2Schedule& schedule, std::span<const std::uint8_t> key, unsigned effectiveBits) {
    std::uint8_t L[128];
    // Bytes past the 128th are ignored.
    std::size_t t = key.size() > 128 ? 128 : key.size();
    // An empty key is expanded as a single zero byte, which also keeps L[t - 1] below inside the
    // buffer.
    if (t == 0) {
        L[0] = 0;
        t = 1;
    } else {
        std::memcpy(L, key.data(), t);
    }
    // Zero or an oversized value selects the maximum of 1024 bits instead of failing.
    if (effectiveBits == 0 || effectiveBits > 1024) effectiveBits = 1024;
    // Both loops are one chain of table lookups; the last value is kept in a register, not re-read.
    std::uint8_t last = L[t - 1];
    // The sum wraps modulo 256 to stay a table index. With an 8-byte key, L[8] comes from L[7] +
    // L[0], and L[9] from L[8] + L[1].
    for (std::size_t i = t; i < 128; ++i) L[i] = last = kPiTable[static_cast<std::uint8_t>(last + L[i - t])];
    // t8 is the effective length in whole bytes and tm masks the odd bits of the first of them: 64
    // bits give 8 and 0xFF, 60 bits give 8 and 0x0F.
    unsigned t8 = (effectiveBits + 7) / 8;
    std::uint8_t tm = static_cast<std::uint8_t>(0xFFu >> (8 * t8 - effectiveBits));
    L[128 - t8] = last = kPiTable[L[128 - t8] & tm];
    // Rebuilds everything below the last t8 bytes from those bytes alone, which is what limits the
    // schedule to effectiveBits of key. For 64 bits it runs from L[119], using L[120] and L[127],
    // down to L[0]; for 1024 bits i starts at -1 and nothing is left to do.
    for (int i = 127 - static_cast<int>(t8); i >= 0; --i) L[i] = last = kPiTable[last ^ L[i + t8]];
    for (int i = 0; i < 64; ++i) schedule.k[i] = load16(L + 2 * i);
    secureWipe(L, sizeof L);
}

void rc2EncryptBlock(const Rc2Schedule& schedule, const std::uint8_t in[8], std::uint8_t out[8]) {
    // The whole block is read before anything is written, so in and out may be the same buffer.
    std::uint16_t w0 = load16(in), w1 = load16(in + 2), w2 = load16(in + 4), w3 = load16(in + 6);
    encryptWords(schedule.k, w0, w1, w2, w3);
    store16(out, w0); store16(out + 2, w1); store16(out + 4, w2); store16(out + 6, w3);
}

void rc2DecryptBlock(const Rc2Schedule& schedule, const std::uint8_t in[8], std::uint8_t out[8]) {
    std::uint16_t w0 = load16(in), w1 = load16(in + 2), w2 = load16(in + 4), w3 = load16(in + 6);
    decryptWords(schedule.k, w0, w1, w2, w3);
    store16(out, w0); store16(out + 2, w1); store16(out + 4, w2); store16(out + 6, w3);
}

void rc2CbcEncrypt(const Rc2Schedule& schedule, std::uint8_t iv[8], const std::uint8_t* in, std::uint8_t* out,
                   std::size_t length) {
    // The chaining value stays in registers as words between blocks.
    std::uint16_t c0 = load16(iv), c1 = load16(iv + 2), c2 = load16(iv + 4), c3 = load16(iv + 6);
    // Only whole blocks are processed: with a length of 20, 16 bytes are written and the last 4
    // are left alone.
    for (std::size_t off = 0; off + 8 <= length; off += 8) {
        c0 ^= load16(in + off); c1 ^= load16(in + off + 2); c2 ^= load16(in + off + 4); c3 ^= load16(in + off + 6);
        encryptWords(schedule.k, c0, c1, c2, c3);
        store16(out + off, c0); store16(out + off + 2, c1); store16(out + off + 4, c2); store16(out + off + 6, c3);
    }
    // Leaves the last ciphertext block in iv, so a following call continues the same chain.
    store16(iv, c0); store16(iv + 2, c1); store16(iv + 4, c2); store16(iv + 6, c3);
}

void rc2CbcDecrypt(const Rc2Schedule& schedule, std::uint8_t iv[8], const std::uint8_t* in, std::uint8_t* out,
                   std::size_t length) {
    std::uint16_t c0 = load16(iv), c1 = load16(iv + 2), c2 = load16(iv + 4), c3 = load16(iv + 6);
    for (std::size_t off = 0; off + 8 <= length; off += 8) {
        // The ciphertext words are kept apart from the working copy because they chain into the
        // next block, and an in-place call overwrites them in the buffer below.
        std::uint16_t n0 = load16(in + off), n1 = load16(in + off + 2), n2 = load16(in + off + 4),
                      n3 = load16(in + off + 6);
        std::uint16_t p0 = n0, p1 = n1, p2 = n2, p3 = n3;
        decryptWords(schedule.k, p0, p1, p2, p3);
        store16(out + off, p0 ^ c0); store16(out + off + 2, p1 ^ c1);
        store16(out + off + 4, p2 ^ c2); store16(out + off + 6, p3 ^ c3);
        c0 = n0; c1 = n1; c2 = n2; c3 = n3;
    }
    store16(iv, c0); store16(iv + 2, c1); store16(iv + 4, c2); store16(iv + 6, c3);
}

}  // namespace toolkit
