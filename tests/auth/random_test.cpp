// The random generator as the protocol layer knows it, with the system's bytes replaced by zeros and
// the DOS clock by a fixed time; and the safe form, in which drawn bytes are not the generator's alone.
#include <gtest/gtest.h>

#include <cstring>

#include "auth/toolkit/os_entropy.h"
#include "auth/toolkit/random_source.h"
#include "ds_auth.h"
#include "dscodes.h"
#include "platform/interrupts.h"
#include "kit/key_blobs.h"
#include "support/machine_fixture.h"

namespace {

using namespace authtest;

// Reports success but delivers zeros, so the system's share adds nothing and the output can be
// computed from state and clock.
bool zeros(std::span<std::uint8_t> out) {
    std::memset(out.data(), 0, out.size());
    return true;
}
// Reports that the system gave no bytes; the callers are expected to refuse rather than go on
// without them.
bool broken(std::span<std::uint8_t>) { return false; }

// Installs an entropy source for the length of a scope. The destructor sets null rather than the
// source that was there before, so these objects must not be nested.
struct EntropySource {
    explicit EntropySource(toolkit::EntropySource s) { toolkit::setEntropySourceForTesting(s); }
    ~EntropySource() { toolkit::setEntropySourceForTesting(nullptr); }
};

// DOS answers "get time" with 01:02:03.04.
platform::InterruptHook fixedClock() {
    return platform::InterruptHook(platform::kDosVector, [](NWRegisterBlock& r) {
        // DOS function 2Ch returns hours in CH, minutes in CL, seconds in DH and hundredths in DL,
        // so 0x0102 and 0x0304 make 01:02:03.04. The carry flag is cleared to mark success.
        if (platform::high(r.ax) != 0x2C) return false;
        r.cx = 0x0102;
        r.dx = 0x0304;
        r.flags = static_cast<uint16>(r.flags & ~NW_CARRY_FLAG);
        return true;
    });
}
platform::InterruptHook silentClock() {
    return platform::InterruptHook(platform::kDosVector, [](NWRegisterBlock& r) {
        if (platform::high(r.ax) != 0x2C) return false;
        // Function 2Ch is answered, but with an error, so the time registers must not be used.
        platform::fail(r, 1);
        return true;
    });
}
// The time of day in hundredths of a second: 360000 + 12000 + 300 + 4 = 372304.
constexpr uint32 kFixedHundredths = 1 * 360000 + 2 * 6000 + 3 * 100 + 4;

class Random : public dstest::MachineTest {};

TEST_F(Random, NextValueIsTheProductPlusTheTimeOfDay) {
    EntropySource source(zeros);
    auto clock = fixedClock();
    ATBSEEDRANDOMGENERATOR(0x10);
    EXPECT_EQ(randomState, 0x11u) << "bit 0 is set";
    // Unsigned arithmetic keeps the low 32 bits of the product, as the generator's state does.
    const uint32 product = 0x11u * ATB_RANDOM_MULTIPLIER;
    EXPECT_EQ(ATBNEXTRANDOM(), product + kFixedHundredths);
    EXPECT_EQ(randomState, product) << "the state keeps the product only";
    // A seed of 0 selects the fixed start value instead of becoming 1 through the bit-0 rule.
    ATBSEEDRANDOMGENERATOR(0);
    EXPECT_EQ(randomState, ATB_RANDOM_START);
}

TEST_F(Random, ClockThatDoesNotAnswerCountsAsMidnight) {
    auto clock = silentClock();
    // 7 is odd already, so setting bit 0 leaves the seed unchanged, and with no time to add the
    // output equals the product.
    ATBSEEDRANDOMGENERATOR(7);
    EXPECT_EQ(ATBNEXTRANDOM(), 7u * ATB_RANDOM_MULTIPLIER) << "a DOS that refuses function 2Ch";
}

TEST_F(Random, SixBytesAreTwoNextValues) {
    EntropySource source(zeros);
    auto clock = fixedClock();
    ATBSEEDRANDOMGENERATOR(0x1234);
    // Seed 0x1234 becomes 0x1235. The second value is multiplied from the first product, not from
    // the first output, because the time is added to the output alone.
    const uint32 first = 0x1235u * ATB_RANDOM_MULTIPLIER;
    const uint32 second = first * ATB_RANDOM_MULTIPLIER;
    // The seventh byte is a guard: the second value supplies just its two low bytes, and nothing
    // may be written past the six requested.
    uint8 out[7] = {0, 0, 0, 0, 0, 0, 0xEE};
    ATBGENERATERANDOMDATA(out, 6);
    const uint32 a = first + kFixedHundredths, b = second + kFixedHundredths;
    EXPECT_EQ(Bytes(out, out + 7), (Bytes{uint8(a), uint8(a >> 8), uint8(a >> 16), uint8(a >> 24), uint8(b), uint8(b >> 8), 0xEE}));
    EXPECT_EQ(randomState, second);
    ATBGENERATERANDOMDATA(nullptr, 6);
    ATBGENERATERANDOMDATA(out, 0);
    EXPECT_EQ(randomState, second) << "nothing drawn, nothing advanced";
}

TEST_F(Random, SeedingFromBytes) {
    const uint8 bytes[4] = {1, 2, 3, 4};
    APSeedRandom(4, bytes);
    EXPECT_EQ(randomState, 53u);
    // An empty or null seed leaves the state as it was instead of resetting it.
    APSeedRandom(0, bytes);
    APSeedRandom(4, nullptr);
    EXPECT_EQ(randomState, 53u);
}

TEST_F(Random, DrawnBytesAreNotPredictableFromTheSeedAndTheClock) {
    auto clock = fixedClock();
    uint8 a[32], b[32], lcg[32];
    {
        // The zero source is confined to this block, so the draws for a and b below use the
        // system's real bytes. Seed and clock are the same in all three draws, so any difference
        // has to come from those bytes.
        EntropySource source(zeros);
        APSeedRandom(4, reinterpret_cast<const uint8*>("CHAL"));
        APGetRandom(32, lcg);
    }
    APSeedRandom(4, reinterpret_cast<const uint8*>("CHAL"));
    APGetRandom(32, a);
    APSeedRandom(4, reinterpret_cast<const uint8*>("CHAL"));
    APGetRandom(32, b);
    EXPECT_NE(Bytes(a, a + 32), Bytes(b, b + 32));
    EXPECT_NE(Bytes(a, a + 32), Bytes(lcg, lcg + 32));
}

// The random source that fills every RSA block is seeded once, from the generator; without the system's
// share it would be seeded from the login challenge and the clock alone.
TEST_F(Random, TheRsaBlocksSourceIsNotSeededWithoutTheSystemsBytes) {
    // Once seeded, the source would stay so from an earlier test, and the failing entropy source
    // would not be asked.
    toolkit::randomSourceResetForTesting();
    // 64 bytes with the top bit set make a modulus of exactly 512 bits, the size stated for the
    // key.
    Bytes modulus(64, 0xF7);
    const Bytes key = rsaKeyBlob(keyBlob(publicItems(modulus, {3}, 512), "PURSAF"));
    Bytes out(ATBGETPBKENCRYPTSIZE(4));
    uint16 length = 0;
    {
        EntropySource source(broken);
        EXPECT_EQ(ATBENCRYPTWITHPBK(reinterpret_cast<const uint8*>("DATA"), 4, key.data(), out.data(), &length),
                  ATB_TOOLKIT_FAILURE);
        // A failed attempt must not mark the source as seeded; the next call can then seed it
        // properly, as the success below shows.
        EXPECT_FALSE(toolkit::randomSourceSeeded());
    }
    EXPECT_EQ(ATBENCRYPTWITHPBK(reinterpret_cast<const uint8*>("DATA"), 4, key.data(), out.data(), &length), ATB_OK)
        << "the system answers again";
    EXPECT_TRUE(toolkit::randomSourceSeeded());
}

TEST_F(Random, NoEnvelopeIsSealedWithoutTheSystemsBytes) {
    EntropySource source(broken);
    Bytes modulus(64, 0xF7);
    const Bytes key = rsaKeyBlob(keyBlob(publicItems(modulus, {3}, 512), "PURSAF"));
    // The non-null start value shows that the failed call clears the pointer.
    uint8* envelope = reinterpret_cast<uint8*>(1);
    EXPECT_EQ(APEncryptWithPublicKey(key.data(), 4, reinterpret_cast<const uint8*>("DATA"), &envelope), DSE_AUTH_PRIMITIVE);
    EXPECT_EQ(envelope, nullptr);
}

}  // namespace
