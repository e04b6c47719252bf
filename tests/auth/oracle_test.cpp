// OpenSSL as the independent oracle: RC2 itself, the secret-key blob, and envelopes sealed here and
// opened by a test-side decoder that uses OpenSSL for the RSA private operation.
#include <gtest/gtest.h>

#include <random>

#include <openssl/bn.h>

#include "auth/toolkit/bignum.h"
#include "auth/toolkit/rc2.h"
#include "ds_auth.h"
#include "kit/key_blobs.h"
#include "support/machine_fixture.h"
#include "kit/openssl_oracle.h"
#include "kit/vector_file.h"

namespace {

using namespace authtest;

// The callers seed the generator with fixed values, so a failing round can be run again with the
// same bytes.
Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Reads two bytes low byte first. The checked at() throws if an envelope is too short for the
// field, instead of reading past its end.
uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }

// Brings a key of any length used here to the 8 bytes that the RC2 layer of the blobs works with.
Bytes folded(const Bytes& key) {
    Bytes out(8);
    FoldKey(key.data(), static_cast<uint16>(key.size()), out.data());
    return out;
}

class Oracle : public dstest::MachineTest {};

// Tests the oracle and not the toolkit: the OpenSSL side has to give the published answers before
// the tests below can use it as a judge.
TEST_F(Oracle, AgreesWithTheRfcVectors) {
    for (const Vector& v : loadVectors(AUTH_VECTOR_DIR)) {
        if (v.section != "RC2") continue;
        SCOPED_TRACE(v.where());
        EXPECT_EQ(rc2Ecb(v.bytes("Key"), static_cast<unsigned>(v.number("Bits")), v.bytes("In")), v.bytes("Out"));
    }
}

TEST_F(Oracle, Rc2CbcMatchesForRandomKeysLengthsAndEffectiveBits) {
    std::mt19937 rng(2268);
    for (int round = 0; round < 200; ++round) {
        const Bytes key = randomBytes(rng, 1 + rng() % 32);
        // Every fourth round uses the 64 effective bits of the blobs; the others range from 1 to
        // 1024, the most RC2 allows.
        const unsigned bits = round % 4 == 0 ? 64 : 1 + rng() % 1024;
        const Bytes iv = randomBytes(rng, 8);
        // CBC here has no padding of its own, so the data is kept to whole 8-byte blocks, from 1
        // to 20 of them.
        const Bytes data = randomBytes(rng, 8 * (1 + rng() % 20));
        toolkit::Rc2Schedule schedule;
        toolkit::rc2Expand(schedule, key, bits);
        Bytes ours(data.size());
        Bytes chain = iv;
        toolkit::rc2CbcEncrypt(schedule, chain.data(), data.data(), ours.data(), data.size());
        ASSERT_EQ(ours, rc2Cbc(true, key, bits, data, iv)) << "round " << round;
        Bytes back(data.size());
        // The chain buffer is handed over writable and holds the running CBC state, so decryption
        // must start again from the original iv.
        chain = iv;
        toolkit::rc2CbcDecrypt(schedule, chain.data(), ours.data(), back.data(), ours.size());
        ASSERT_EQ(back, data);
    }
}

TEST_F(Oracle, SecretKeyBlobIsRc2Of64BitsUnderTheFoldedKey) {
    std::mt19937 rng(7);
    for (std::size_t n : {1u, 3u, 4u, 16u, 28u, 200u, 1036u}) {
        // Key lengths alternate between 16 and 28 bytes with the parity of the data length, so
        // folding is tested for both.
        const Bytes key = randomBytes(rng, n % 2 == 0 ? 16 : 28);
        const Bytes data = randomBytes(rng, n);
        Bytes blob(ATBGETSKENCRYPTSIZE(static_cast<int16>(n)));
        uint16 length = 0;
        ASSERT_EQ(ATBENCRYPTWITHSK(data.data(), static_cast<int16>(n), key.data(), static_cast<int16>(key.size()), blob.data(), &length),
                  ATB_OK);
        blob.resize(length);
        // Behind the 12-byte header the cipher text decrypts to the data, u padding bytes that
        // each hold u, and a 5-byte check.
        const Bytes stream = rc2Cbc(false, folded(key), 64, Bytes(blob.begin() + 12, blob.end()));
        // The last padding byte sits just ahead of the check, 6 from the end. For 28 bytes of
        // data, 28 + 5 = 33 needs u = 7 to reach 40; for 3 bytes, 3 + 5 is already a whole block,
        // so u is 8 and not 0.
        const std::size_t u = stream[stream.size() - 6];
        EXPECT_EQ((n + u + 5) % 8, 0u);
        EXPECT_GE(u, 1u);
        EXPECT_LE(u, 8u);
        EXPECT_EQ(Bytes(stream.begin(), stream.begin() + static_cast<long>(n)), data);
        EXPECT_EQ(Bytes(stream.begin() + static_cast<long>(n), stream.end() - 5), Bytes(u, static_cast<uint8_t>(u)));
        EXPECT_EQ(Bytes(stream.end() - 5, stream.end()), mac(Bytes(stream.begin(), stream.end() - 5), 5));
    }
}

// Opens a secret-key EncryptedBlob with OpenSSL, checking every rule; returns the plaintext.
Bytes openSecretItem(const Bytes& item, const Bytes& key) {
    // The fixed header bytes; the 6 names the secret-key algorithm, where openRsaItem expects 9.
    EXPECT_EQ(Bytes(item.begin(), item.begin() + 8), (Bytes{1, 0, 0, 0, 1, 0, 6, 0}));
    const std::size_t cipherLength = u16(item, 8), plainLength = u16(item, 10);
    EXPECT_EQ(item.size(), 12 + cipherLength);
    const Bytes stream = rc2Cbc(false, folded(key), 64, Bytes(item.begin() + 12, item.end()));
    const std::size_t u = stream[stream.size() - 6];
    // The header's two lengths must agree with the padding found inside: for 28 bytes of data the
    // cipher length is 28 + 7 + 5 = 40.
    EXPECT_EQ(cipherLength, plainLength + u + 5);
    EXPECT_EQ(Bytes(stream.end() - 5, stream.end()), mac(Bytes(stream.begin(), stream.end() - 5), 5));
    EXPECT_EQ(Bytes(stream.begin() + static_cast<long>(plainLength), stream.end() - 5), Bytes(u, static_cast<uint8_t>(u)));
    return Bytes(stream.begin(), stream.begin() + static_cast<long>(plainLength));
}

// Opens an RSA EncryptedBlob with the private key, checking marker, block check and stream check.
Bytes openRsaItem(const Bytes& item, const OracleKey& key) {
    EXPECT_EQ(Bytes(item.begin(), item.begin() + 8), (Bytes{1, 0, 0, 0, 1, 0, 9, 0}));
    // For 512 bits a sealed block is 64 bytes, the block before sealing 63, and 55 of those carry
    // data. The lost byte keeps the number below the modulus. For 760 bits the three are 95, 94
    // and 86.
    const std::size_t blockOut = (key.bits + 7) / 8, blockIn = (key.bits - 1) / 8, payload = blockIn - 8;
    const std::size_t cipherLength = u16(item, 8), plainLength = u16(item, 10);
    EXPECT_EQ(item.size(), 12 + cipherLength);
    EXPECT_EQ(cipherLength % blockOut, 0u);
    Bytes stream;
    for (std::size_t at = 12; at + blockOut <= item.size(); at += blockOut) {
        // The numbers are low byte first, so x[0] is the marker and the bytes from blockIn on are
        // the high end, which must be zero.
        const Bytes x = rsaPrivateRaw(key, Bytes(item.begin() + static_cast<long>(at), item.begin() + static_cast<long>(at + blockOut)));
        EXPECT_EQ(x[0], 0x0B) << "marker";
        for (std::size_t i = blockIn; i < x.size(); ++i) EXPECT_EQ(x[i], 0) << "block longer than " << blockIn;
        // The block check covers the marker and the payload. With a payload of 55 that is bytes 0
        // to 55, and the 2 check bytes stand at 56 and 57.
        EXPECT_EQ(Bytes(x.begin() + static_cast<long>(payload + 1), x.begin() + static_cast<long>(payload + 3)),
                  mac(Bytes(x.begin(), x.begin() + static_cast<long>(payload + 1)), 2))
            << "block check";
        // Only the payload is kept, without marker or check; the padding and the 5-byte check are
        // laid over the joined payloads, so they can be read only after the last block.
        stream.insert(stream.end(), x.begin() + 1, x.begin() + 1 + static_cast<long>(payload));
    }
    // Padding fills the last payload, not an 8-byte block: a 28-byte secret in a payload of 55
    // gives u = 55 - 28 - 5 = 22.
    const std::size_t u = stream[stream.size() - 6];
    EXPECT_EQ(stream.size(), plainLength + u + 5);
    EXPECT_EQ(Bytes(stream.end() - 5, stream.end()), mac(Bytes(stream.begin(), stream.end() - 5), 5));
    EXPECT_EQ(Bytes(stream.begin() + static_cast<long>(plainLength), stream.end() - 5), Bytes(u, static_cast<uint8_t>(u)));
    return Bytes(stream.begin(), stream.begin() + static_cast<long>(plainLength));
}

// The modulus size and public exponent of one key that the envelope test runs with.
struct KeyCase {
    unsigned bits;
    unsigned long exponent;
};

class Envelope : public dstest::MachineTest, public ::testing::WithParamInterface<KeyCase> {};

// Walks the whole way of a key and its data: a certificate is built around the oracle's public
// half, the library takes the key out and seals, and the private half opens the result. Lengths
// and offsets are asserted fatally because the later steps index by them.
TEST_P(Envelope, SealedHereOpensWithTheServersPrivateKey) {
    const OracleKey& key = oracleKey(GetParam().bits, GetParam().exponent);
    const Bytes certificate =
        keyContainer(rsaKeyBlob(keyBlob(publicItems(key.modulusLE, key.exponentLE, static_cast<uint16_t>(key.bits)), "PURSAF")));
    const uint8* publicKey = nullptr;
    ASSERT_EQ(APGetPublicKeyFromCertificate(certificate.data(), &publicKey), 0);
    std::mt19937 rng(GetParam().bits + GetParam().exponent);
    for (std::size_t n : {28u, 1064u, 272u, 1u}) {
        const Bytes data = randomBytes(rng, n);
        uint8* envelope = nullptr;
        ASSERT_EQ(APEncryptWithPublicKey(publicKey, static_cast<int16>(n), data.data(), &envelope), 0);
        // Copied and freed at once, so that a failing assertion further down can't leak the
        // library's buffer.
        const Bytes e(envelope, envelope + APDataSize(envelope));
        APfree(envelope);
        ASSERT_EQ(Bytes(e.begin(), e.begin() + 6), (Bytes{1, 0, 0, 0, 9, 0}));
        ASSERT_EQ(u16(e, 6), 2);
        ASSERT_EQ(u16(e, 10), 0);
        ASSERT_EQ(e.size(), 12u + u16(e, 8));
        const std::size_t len1 = u16(e, 12);
        ASSERT_EQ(u16(e, 14), 0);
        const Bytes item1(e.begin() + 16, e.begin() + 16 + static_cast<long>(len1));
        // Each item has a 4-byte head and is padded to a multiple of 4. For 760 bits the first
        // item is 12 + 95 = 107 bytes, rounded to 108, so the second head is at 124.
        const std::size_t at2 = 16 + ((len1 + 3) & ~std::size_t{3});
        const std::size_t len2 = u16(e, at2);
        ASSERT_EQ(e.size(), at2 + 4 + ((len2 + 3) & ~std::size_t{3}));
        const Bytes item2(e.begin() + static_cast<long>(at2 + 4), e.begin() + static_cast<long>(at2 + 4 + len2));
        // The two layers depend on each other: what the RSA item yields is the key for the second
        // item, so a wrong secret also fails the data comparison.
        const Bytes secret = openRsaItem(item1, key);
        ASSERT_EQ(secret.size(), 28u);
        EXPECT_EQ(openSecretItem(item2, secret), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, Envelope,
                         ::testing::Values(KeyCase{512, 3}, KeyCase{512, 65537}, KeyCase{760, 3}, KeyCase{760, 65537}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ, so both parameters go in, as in "512_e3".
                             return std::to_string(info.param.bits) + "_e" + std::to_string(info.param.exponent);
                         });

TEST_F(Oracle, RsaItemOfTheEnvelopeKeyHasTheDocumentedShape) {
    // 28 bytes under a 512-bit key: payload 55, padding 22, one block, a 76-byte blob.
    const OracleKey& key = oracleKey(512, 65537);
    const Bytes publicKey = rsaKeyBlob(keyBlob(publicItems(key.modulusLE, key.exponentLE, 512), "PURSAF"));
    const Bytes data(28, 0x42);
    Bytes out(ATBGETPBKENCRYPTSIZE(28));
    EXPECT_EQ(out.size(), 392u);
    uint16 length = 0;
    ASSERT_EQ(ATBENCRYPTWITHPBK(data.data(), 28, publicKey.data(), out.data(), &length), ATB_OK);
    // The 12-byte header and one 64-byte block. The 392 bytes of the size call are room enough,
    // not the exact length.
    EXPECT_EQ(length, 76);
    out.resize(length);
    EXPECT_EQ(u16(out, 8), 64);
    EXPECT_EQ(u16(out, 10), 28);
    EXPECT_EQ(openRsaItem(out, key), data);
}

}  // namespace

namespace {

// The toolkit's exponentiation against BN_mod_exp for odd and even moduli of every limb count.
TEST(OracleNumbers, ModularExponentiationMatches) {
    std::mt19937 rng(65537);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 300; ++round) {
        const std::size_t bytes = 1 + rng() % 95;
        authtest::Bytes m = randomBytes(rng, bytes), x = randomBytes(rng, bytes), e = randomBytes(rng, 1 + rng() % 4);
        // The top bit makes the modulus use all its bytes and keeps it at 128 or more. The base is
        // not reduced first, so it may be larger than the modulus.
        m.back() |= 0x80;
        // Two rounds in three force an odd modulus; the rest keep the random low bit, so even ones
        // occur too.
        if (round % 3 != 0) m[0] |= 1;
        if (round % 5 == 0) e = {3};
        std::vector<uint16_t> ew((e.size() + 1) / 2);
        // Packs the exponent into 16-bit words, low byte and low word first: the bytes 01 00 01
        // become the words 1 and 1, which is 65537. An odd count leaves the high half of the last
        // word zero.
        for (std::size_t i = 0; i < e.size(); ++i) ew[i / 2] = static_cast<uint16_t>(ew[i / 2] | e[i] << (8 * (i % 2)));
        toolkit::Number nm, nx, ny;
        ASSERT_TRUE(toolkit::numberFromBytes(nm, m));
        ASSERT_TRUE(toolkit::numberFromBytes(nx, x));
        ASSERT_TRUE(toolkit::modExp(ny, nx, ew, nm));
        authtest::Bytes ours(bytes);
        toolkit::numberToBytes(ny, ours);
        BIGNUM *bm = BN_lebin2bn(m.data(), static_cast<int>(m.size()), nullptr), *bx = BN_lebin2bn(x.data(), static_cast<int>(x.size()), nullptr),
               *be = BN_lebin2bn(e.data(), static_cast<int>(e.size()), nullptr), *by = BN_new();
        BN_mod_exp(by, bx, be, bm, ctx);
        authtest::Bytes theirs(bytes);
        // Padded with zeros to the modulus length, so a small result compares equal to the
        // toolkit's output of fixed width.
        BN_bn2lebinpad(by, theirs.data(), static_cast<int>(theirs.size()));
        BN_free(bm);
        BN_free(bx);
        BN_free(be);
        BN_free(by);
        ASSERT_EQ(ours, theirs) << "round " << round << ", " << bytes << " bytes";
    }
    BN_CTX_free(ctx);
}

}  // namespace
