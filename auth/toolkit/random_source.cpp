/*
 * Keeps one generator state for the whole program, created on first use. Seed bytes collect in
 * pending and are folded into the key 32 at a time, or earlier when a draw finds some waiting. A
 * draw does not consult the seeded flag, so checking randomSourceSeeded first is left to the
 * caller.
 */
#include "auth/toolkit/random_source.h"

#include <cstring>

#include "auth/toolkit/chacha20.h"
#include "auth/toolkit/wipe.h"

namespace toolkit {
namespace {

struct RandomSource {
    std::uint8_t key[32] = {};
    std::uint8_t pending[32] = {};
    unsigned pendingCount = 0;
    std::uint32_t absorbed = 0;
    bool seeded = false;

    ~RandomSource() { secureWipe(this, sizeof *this); }

    // The new key is a block under (old key XOR pending seed bytes), with a nonce of its own.
    void absorb() {
        static constexpr std::uint8_t kAbsorbNonce[12] = {'s', 'e', 'e', 'd'};
        std::uint8_t k[32];
        for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(key[i] ^ pending[i]);
        std::uint8_t block[64];
        chacha20Block(k, absorbed++, kAbsorbNonce, block);
        std::memcpy(key, block, 32);
        secureWipe(block, sizeof block);
        secureWipe(k, sizeof k);
        secureWipe(pending, sizeof pending);
        pendingCount = 0;
    }
};

RandomSource& source() {
    static RandomSource s;
    return s;
}

}  // namespace

bool randomSourceSeeded() { return source().seeded; }

void randomSourceSeed(std::uint8_t byte) {
    RandomSource& s = source();
    // pendingCount is below 32 here, because the 32nd byte triggers absorb, which sets it back to
    // 0.
    s.pending[s.pendingCount++] ^= byte;
    if (s.pendingCount == sizeof s.pending) s.absorb();
    s.seeded = true;
}

void randomSourceDraw(std::span<std::uint8_t> out) {
    static constexpr std::uint8_t kDrawNonce[12] = {'d', 'r', 'a', 'w'};
    RandomSource& s = source();
    // A partly filled buffer counts too: its unfilled bytes are zero and leave those key bytes
    // unchanged in the XOR.
    if (s.pendingCount != 0) s.absorb();
    std::uint8_t block[64];
    chacha20Block(s.key, 0, kDrawNonce, block);
    std::uint32_t counter = 1;
    std::size_t done = 0;
    while (done < out.size()) {
        std::uint8_t stream[64];
        chacha20Block(s.key, counter++, kDrawNonce, stream);
        // The last block is cut to fit: a 100-byte draw copies 64 bytes, then 36.
        std::size_t n = out.size() - done < 64 ? out.size() - done : 64;
        std::memcpy(out.data() + done, stream, n);
        done += n;
        secureWipe(stream, sizeof stream);
    }
    std::memcpy(s.key, block, 32);  // block 0 is never output: it becomes the next key
    secureWipe(block, sizeof block);
}

#if DSPASS_TEST_SWITCHES
void randomSourceResetForTesting() {
    RandomSource& s = source();
    // Zero bytes match the members' initial values, so the source is unseeded again.
    secureWipe(&s, sizeof s);
}
#endif

}  // namespace toolkit
