// Key blob items, the readers of good blobs, and the secret-key blob builder.
#include <gtest/gtest.h>

#include <cstring>

#include "auth/keyblob/key_variables.h"
#include "ds_auth.h"
#include "kit/key_blobs.h"
#include "support/machine_fixture.h"

namespace {

using namespace authtest;

// Little-endian: the top byte 0xF1 has its high bit set, which makes the length exactly 512 bits,
// and the low byte 0x3B makes the number odd. The differing end bytes also show word order: the
// first word reads 0xC33B and the last 0xF1C3.
const Bytes kModulus = [] {
    Bytes n(64, 0xC3);
    n[63] = 0xF1;  // 512 bits exactly
    n[0] = 0x3B;
    return n;
}();
// 65537, little-endian, in three bytes; as 16-bit words it is 1, 1, the second one zero-extended.
const Bytes kExponent = {0x01, 0x00, 0x01};

// The key only borrows the blob's bytes, so the blob must outlive it, and the tests do not pass
// such a key to ATBRELEASEKEY.
ATBKeyObject outsideKey(const Bytes& blob) {
    ATBKeyObject key{};
    key.blob = const_cast<uint8*>(blob.data());
    key.blobLength = static_cast<uint16>(blob.size());
    key.fromOutside = 1;
    return key;
}

class KeyBlobs : public dstest::MachineTest {};

// An item is a two-byte tag, a two-byte length and the value. The first takes 4 + 3 = 7 bytes, so
// the second starts at 7; being empty, it takes 4, and the third starts at 11. The item area ends
// at 16, where the eight-byte trailer begins.
TEST_F(KeyBlobs, ItemsAreWalkedInsideTheItemAreaOnly) {
    const Bytes blob = keyBlob({{"AA", {1, 2, 3}}, {"BB", {}}, {"AA", {9}}}, "SERSAF", false);
    const uint16 n = static_cast<uint16>(blob.size());
    const uint8* first = F_FIRSTITEM(blob.data(), n);
    ASSERT_EQ(first, blob.data());
    const uint8* second = F_NEXTITEM(blob.data(), n, first);
    ASSERT_EQ(second, blob.data() + 7);
    EXPECT_TRUE(F_SAMEITEM("BB", second));
    EXPECT_EQ(F_ITEMLENGTH(second), 0);
    const uint8* third = F_NEXTITEM(blob.data(), n, second);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(F_NEXTITEM(blob.data(), n, third), nullptr);
    EXPECT_EQ(F_FINDITEM(blob.data(), n, "AA"), first) << "the first item with the tag counts";
    EXPECT_EQ(F_ITEMVAL(first), blob.data() + 4);
    // Eight bytes are just the trailer's size, which leaves no room for an item.
    EXPECT_EQ(F_FIRSTITEM(blob.data(), 8), nullptr);
    EXPECT_EQ(F_FINDITEM(blob.data(), n, "CC"), nullptr);

    // An item whose value would run into the trailer is not an item.
    Bytes overrun = keyBlob({{"AA", {1, 2, 3}}}, "SERSAF", false);
    // Raises the low byte of the length from 3 to 4: the value would then end at 8, one byte past
    // the item area's end at 7.
    overrun[2] = 4;
    EXPECT_EQ(F_FIRSTITEM(overrun.data(), static_cast<uint16>(overrun.size())), nullptr);
}

TEST_F(KeyBlobs, GetItemClearsFirstAndRefusesWhatDoesNotFit) {
    const Bytes blob = keyBlob({{"KV", {1, 2, 3, 4, 5}}, {"BL", le16(0x1234)}, {"BX", {7}}}, "SERSAF", false);
    const uint16 n = static_cast<uint16>(blob.size());
    uint8 buffer[8];
    // The fill makes cleared bytes visible: zeros can only come from the call.
    std::memset(buffer, 0xEE, sizeof buffer);
    uint16 length = 99;
    // Five bytes do not fit in four, and nothing is copied in part: the length and the buffer come
    // back zero. With room for eight, the same value is copied and the rest stays zero.
    EXPECT_EQ(F_GET_ITEM(blob.data(), n, "KV", &length, buffer, 4), 1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0));
    EXPECT_EQ(F_GET_ITEM(blob.data(), n, "KV", &length, buffer, 8), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(F_GET_ITEM(blob.data(), n, "ZZ", &length, buffer, 8), 1);

    uint16 word = 7;
    EXPECT_EQ(F_GET_WORD_ITEM(blob.data(), n, "BL", &word), 0);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(F_GET_WORD_ITEM(blob.data(), n, "BX", &word), 1) << "one byte is not a word";
    EXPECT_EQ(word, 0);

    // The size is given in bytes, not words. The five bytes 1 to 5 pair up low byte first as
    // 0x0201 and 0x0403, and the odd last one becomes 0x0005.
    uint16 words[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(F_GET_ITEM_WORDS(blob.data(), n, "KV", &length, words, sizeof words), 0);
    EXPECT_EQ(words[0], 0x0201);
    EXPECT_EQ(words[1], 0x0403);
    EXPECT_EQ(words[2], 0x0005) << "a short number is zero-extended";
    EXPECT_EQ(words[3], 0);
}

// ATB041 runs first and fills in the class, algorithm and size of the key object; ATB039 then
// loads the numbers into the shared key variables, which the next key loaded overwrites.
TEST_F(KeyBlobs, PublicKeyBlobParsesWithOrWithoutTheOptionalValue) {
    for (bool withNi : {false, true}) {
        const Bytes blob = keyBlob(publicItems(kModulus, kExponent, 512, withNi), "PURSAF");
        ATBKeyObject key = outsideKey(blob);
        ASSERT_EQ(ATB041(&key), TK_OK);
        EXPECT_EQ(key.keyClass, ATB_CLASS_RSA_PUBLIC);
        EXPECT_EQ(key.algorithm, ATB_ALG_RSA);
        EXPECT_EQ(key.bits, 512);
        ASSERT_EQ(ATB039(&key), TK_OK);
        const auto& v = keyblob::keyVariables();
        EXPECT_EQ(v.hasMontgomery, withNi);
        EXPECT_EQ(v.modulus[0], 0xC33B);
        EXPECT_EQ(v.modulus[31], 0xF1C3);
        EXPECT_EQ(v.modulus[32], 0) << "zero-extended beyond the value";
        EXPECT_EQ(v.exponent[0], 0x0001);
        EXPECT_EQ(v.exponent[1], 0x0001);
        // Half of 512 bits is 256, or 16 words; the expected 17 words, 34 bytes, hold one word
        // more than the prime itself.
        EXPECT_EQ(v.primeBits, 256);
        EXPECT_EQ(v.wordsPerPrime, 17);
        EXPECT_EQ(v.bytesPerPrime, 34);
    }
}

TEST_F(KeyBlobs, ItemsInAnyOrderParseWhileTheCheckStaysLast) {
    auto items = publicItems(kModulus, kExponent, 512);
    // Only the items are reversed. keyBlob computes the check afterwards and appends it, so it
    // still covers all of them and stays last.
    std::reverse(items.begin(), items.end());
    const Bytes blob = keyBlob(items, "PURSAF");
    ATBKeyObject key = outsideKey(blob);
    ASSERT_EQ(ATB041(&key), TK_OK);
    EXPECT_EQ(ATB039(&key), TK_OK);
}

TEST_F(KeyBlobs, VersionIsTheLeadingNumberAndMustBeOne) {
    // The digits before the first other character form the number: "01.5" gives 1 and passes,
    // "10.1" gives 10 and fails, and "x1" has no leading number.
    const struct {
        const char* version;
        bool accepted;
    } cases[] = {
        {"1.7b", true}, {"1.0", true}, {"1x", true}, {"1", true}, {"01.5", true},
        {"2.0", false}, {"10.1", false}, {"", false}, {"x1", false}, {"0.9", false},
    };
    for (const auto& c : cases) {
        auto items = publicItems(kModulus, kExponent, 512);
        // The version is the first entry publicItems returns. It is replaced before the check is
        // computed, so a refusal comes from the version and not from a stale check.
        items[0].value = text(c.version);
        const Bytes blob = keyBlob(items, "PURSAF");
        ATBKeyObject key = outsideKey(blob);
        EXPECT_EQ(ATB041(&key), c.accepted ? TK_OK : TK_BAD_KEY_FORMAT) << '"' << c.version << '"';
    }
}

TEST_F(KeyBlobs, PrivateKeyBlobParsesIntoThePrivateNumbers) {
    // Filler values, not a working key: only the parsing is tested, and a repeated byte reads the
    // same in either byte order.
    const Bytes prime(32, 0x77);
    const Bytes blob = keyBlob({{"BV", text("1.7b")}, {"BC", {ATB_CLASS_RSA_PRIVATE}}, {"BA", {ATB_ALG_RSA}}, {"BL", le16(512)},
                                {"NN", kModulus}, {"EN", kExponent}, {"PN", prime}, {"QN", prime}, {"DP", prime},
                                {"DQ", prime}, {"CR", Bytes(50, 0x11)}},
                               "PRRSAF");
    ATBKeyObject key = outsideKey(blob);
    ASSERT_EQ(ATB041(&key), TK_OK);
    EXPECT_EQ(key.keyClass, ATB_CLASS_RSA_PRIVATE);
    ASSERT_EQ(ATB038(&key), TK_OK);
    EXPECT_EQ(keyblob::keyVariables().primeP[0], 0x7777);
    // The 50 bytes make 25 words, so this is the last one.
    EXPECT_EQ(keyblob::keyVariables().coefficient[24], 0x1111);
    keyblob::wipePrivateKey();
    EXPECT_EQ(keyblob::keyVariables().primeP[0], 0);
}

// The first four items take 8 + 5 + 5 + 6 = 24 bytes. The key value adds 12, the check 12 and the
// trailer 8, which gives 56.
TEST_F(KeyBlobs, SecretKeyBlobFor64BitsHasTheDocumentedLayout) {
    ATBKeyObject key{};
    key.keyClass = ATB_CLASS_SECRET;
    key.algorithm = ATB_ALG_RC2;
    key.bits = 64;
    const Bytes raw = text("raw secret");
    ASSERT_EQ(ATB027(&key, raw.data(), static_cast<uint16>(raw.size())), TK_OK);
    const Bytes blob(key.blob, key.blob + key.blobLength);
    ASSERT_EQ(blob.size(), 56u);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 24),
              cat({text("BV"), le16(4), text("1.7b"), text("BC"), le16(1), {2}, text("BA"), le16(1), {0x2F}, text("BL"), le16(2), le16(64)}));
    EXPECT_EQ(Bytes(blob.begin() + 24, blob.begin() + 28), cat({text("KV"), le16(8)}));
    uint8 folded[8];
    FoldKey(raw.data(), static_cast<uint16>(raw.size()), folded);
    EXPECT_EQ(Bytes(blob.begin() + 28, blob.begin() + 36), Bytes(folded, folded + 8));
    EXPECT_EQ(Bytes(blob.begin() + 36, blob.begin() + 40), cat({text("MA"), le16(8)}));
    // The check covers the 36 bytes before its own item, not its tag or length.
    EXPECT_EQ(Bytes(blob.begin() + 40, blob.begin() + 48), mac(Bytes(blob.begin(), blob.begin() + 36), 8));
    EXPECT_EQ(Bytes(blob.begin() + 48, blob.end()), cat({le16(48), text("SERSAF")}));
    // Here the builder allocated the blob, so the key must be released.
    ATBRELEASEKEY(&key);
}

TEST_F(KeyBlobs, SecretKeyChecksRefuseWithTheirDiagnostics) {
    struct Case {
        const char* reason;
        uint8 keyClass, algorithm;
        uint16 bits;
        int which;  // 27: ATB027, 28: ATB028 with a key of `length`, 99: SET_KEY_SECRET
        uint16 length;
        int16 diagnostic;
        const char* name;
    };
    // The length must be (bits + 7) / 8, so 64 bits need 8 bytes and 7 are refused. The row with 0
    // bits passes length 0, which fits that formula, so the size check is the one that answers.
    const Case cases[] = {
        {"algorithm not RC2", 2, 0x20, 64, 27, 0, 1, "MAKESECR"},
        {"size below 2 bits", 2, 0x2F, 1, 27, 0, 3, "MAKESECR"},
        {"size above 64 bits", 2, 0x2F, 65, 27, 0, 3, "MAKESECR"},
        {"class not secret", 3, 0x2F, 64, 28, 8, 2, "MAKESECR"},
        {"algorithm not RC2 when building", 2, 0x21, 64, 28, 8, 5, "MAKESECR"},
        {"size out of range when building", 2, 0x2F, 0, 28, 0, 4, "MAKESECR"},
        {"key length not (size + 7) / 8", 2, 0x2F, 64, 28, 7, 6, "MAKESECR"},
        {"reading a key of another algorithm", 2, 0x30, 64, 99, 0, 4, "SECRET"},
        {"reading a key of a bad size", 2, 0x2F, 80, 99, 0, 8, "SECRET"},
    };
    const uint8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases) {
        ATBKeyObject key{};
        key.keyClass = c.keyClass;
        key.algorithm = c.algorithm;
        key.bits = c.bits;
        uint8 out[8];
        int16 status = c.which == 27 ? ATB027(&key, bytes, 8) : c.which == 28 ? ATB028(&key, bytes, c.length) : SET_KEY_SECRET(&key, out);
        EXPECT_EQ(status, TK_BAD_KEY_FORMAT) << c.reason;
        // The status is the same in each row; only the diagnostic and the name tell which check
        // refused. They are read before another toolkit call can replace them.
        EXPECT_EQ(ATBTOOLKITERROR()->diagnostic, c.diagnostic) << c.reason;
        EXPECT_STREQ(ATBTOOLKITERROR()->name, c.name) << c.reason;
        EXPECT_EQ(key.blob, nullptr) << c.reason;
    }
}

TEST_F(KeyBlobs, MacRingNarrowerThanTwoIsRefused) {
    uint8 ring[2] = {};
    EXPECT_EQ(ATB022(ring, 1), TK_BAD_DATA);
    EXPECT_EQ(ATBTOOLKITERROR()->diagnostic, 1);
    EXPECT_STREQ(ATBTOOLKITERROR()->name, "MAC");
    EXPECT_EQ(ATB023(ring, 0, ring, 1), TK_BAD_DATA);
    EXPECT_EQ(ATBMAPBSAFESTATUS(TK_BAD_DATA), ATB_BAD_DATA);
}

// A null key is accepted with length 0 and folds to zeros. The two long keys differ only in
// length, 1000 against 999 equal bytes, and must still fold differently.
TEST_F(KeyBlobs, KeysOfAnyLengthFoldToEightBytes) {
    uint8 zero[8];
    FoldKey(nullptr, 0, zero);
    EXPECT_EQ(Bytes(zero, zero + 8), Bytes(8, 0));
    uint8 a[8], b[8];
    const Bytes long_key(1000, 0x5C);
    FoldKey(long_key.data(), 1000, a);
    FoldKey(long_key.data(), 999, b);
    EXPECT_NE(Bytes(a, a + 8), Bytes(b, b + 8));
}

}  // namespace
