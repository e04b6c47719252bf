// The toolbox: blob sizes, the key container, secret-key encryption and decryption, envelopes, the
// password hash, and the AP wrappers' results.
#include <gtest/gtest.h>

#include "auth/toolkit/rc2.h"
#include "ds_auth.h"
#include "dscodes.h"
#include "kit/key_blobs.h"
#include "support/machine_fixture.h"

namespace {

using namespace authtest;

class Toolbox : public dstest::MachineTest {};

// Builds a zero-filled blob with major version 1 at byte 0 and the kind at byte 4. The size must
// be at least 5, since both bytes are written without a check. Length fields stay 0 until put()
// sets them.
Bytes head(uint8 kind, std::size_t size) {
    Bytes b(size, 0);
    b[0] = 1;
    b[4] = kind;
    return b;
}

// Stores the value low byte first, the order in which blob fields are read. The caller must leave
// room for two bytes at the offset, because nothing checks it.
void put(Bytes& b, std::size_t at, uint16 v) {
    b[at] = static_cast<uint8>(v);
    b[at + 1] = static_cast<uint8>(v >> 8);
}

TEST_F(Toolbox, OpaqueSizesFollowTheKindTable) {
    struct Case {
        const char* reason;
        uint8 kind;
        // Each pair is a field's offset and the 16-bit value stored there; fields not listed stay
        // 0.
        std::vector<std::pair<std::size_t, uint16>> fields;
        uint16 size;
    };
    // The container case adds up as follows: items 3 to 6 have lengths 1, 2, 3 and 4, which round
    // up to 2, 2, 4 and 4; item 7 keeps its 5; with the 26-byte header that makes 43. In the last
    // case 0xFFFF + 12 is 65547, which 16 bits would cut to 11, so 0 is expected instead.
    const Case cases[] = {
        {"encrypted data: U(8) + 12", 1, {{8, 16}}, 28},
        {"kind 2: U(6) + 8", 2, {{6, 5}}, 13},
        {"RSA key: U(8) + 10", 3, {{8, 100}}, 110},
        {"container: odd lengths of items 3-6 rounded up, item 7 not", 4, {{16, 1}, {18, 2}, {20, 3}, {22, 4}, {24, 5}}, 2 + 2 + 4 + 4 + 5 + 26},
        {"kind 5: U(8) + 10", 5, {{8, 7}}, 17},
        {"credential: U(18) rounded up + U(20) + 22", 6, {{18, 3}, {20, 5}}, 4 + 5 + 22},
        {"kind 7: U(6) + 8", 7, {{6, 1}}, 9},
        {"kind 8: U(10) * 2 + 12", 8, {{10, 3}}, 18},
        {"envelope: U(8) + 12", 9, {{8, 40}}, 52},
        {"unknown kind", 10, {}, 0},
        {"kind 0", 0, {}, 0},
        {"a size beyond 16 bits is no blob", 1, {{8, 0xFFFF}}, 0},
    };
    for (const Case& c : cases) {
        // 32 bytes cover the highest field in the table, at 24 and 25. Several cases claim more
        // than that, up to 110 bytes, so the expected size has to come from the length fields and
        // not from the buffer.
        Bytes b = head(c.kind, 32);
        for (auto [at, v] : c.fields) put(b, at, v);
        EXPECT_EQ(ATBGETOPAQUESIZE(b.data()), c.size) << c.reason;
        EXPECT_EQ(APDataSize(b.data()), c.size) << c.reason;
    }
    // All length fields are 0 here, so with version 1 the size would be 12; the result 0 comes
    // from the version alone.
    Bytes newer = head(1, 12);
    newer[0] = 2;
    EXPECT_EQ(ATBGETOPAQUESIZE(newer.data()), 0) << "majorVersion above 1";
    EXPECT_EQ(ATBGETOPAQUESIZE(nullptr), 0);
}

TEST_F(Toolbox, ValidateDataAcceptsExactlyWhatIsAvailable) {
    Bytes b = head(1, 28);
    // A cipher length of 16 plus the 12-byte header claims 28 bytes. With 28 available the blob is
    // accepted, and with 27 it is one byte short.
    put(b, 8, 16);
    EXPECT_EQ(APValidateData(28, b.data()), 0);
    EXPECT_EQ(APValidateData(27, b.data()), DSE_BAD_AUTH_BLOB);
    EXPECT_EQ(APValidateData(1000, nullptr), DSE_BAD_AUTH_BLOB);
    // Only the bytes available are read: a 6-byte container head cannot give its size.
    const Bytes shortHead = head(4, 6);
    EXPECT_EQ(APValidateData(6, shortHead.data()), DSE_BAD_AUTH_BLOB);
}

TEST_F(Toolbox, ContainerItemsAndThePublicKeyInside) {
    const Bytes key = rsaKeyBlob(keyBlob({{"BV", text("1.7b")}}, "PURSAF"));
    const Bytes container = keyContainer(key);
    uint16 offset = 1, length = 1;
    ASSERT_EQ(ATBFINDITEMINPBK(container.data(), 5, &offset, &length), ATB_OK);
    // The offset counts from the start of the container, not from the end of its header.
    EXPECT_EQ(Bytes(container.begin() + offset, container.begin() + offset + length), key);
    ASSERT_EQ(ATBFINDITEMINPBK(container.data(), 1, &offset, &length), ATB_OK);
    // Item 1 reports the length of the whole container, whereas items such as 5 report just their
    // own part.
    EXPECT_EQ(length, container.size());
    ASSERT_EQ(ATBFINDITEMINPBK(container.data(), 2, &offset, &length), ATB_OK);
    EXPECT_EQ(length, 0x0100);
    // Item numbers outside 1 to 7 are a bad argument, which is a different status from a blob of
    // the wrong kind or version.
    EXPECT_EQ(ATBFINDITEMINPBK(container.data(), 8, &offset, &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBFINDITEMINPBK(container.data(), 0, &offset, &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBFINDITEMINPBK(nullptr, 5, &offset, &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBFINDITEMINPBK(key.data(), 5, &offset, &length), ATB_WRONG_KIND);
    Bytes newer = container;
    newer[0] = 2;
    EXPECT_EQ(ATBFINDITEMINPBK(newer.data(), 5, &offset, &length), ATB_BAD_VERSION);

    const uint8* publicKey = nullptr;
    ASSERT_EQ(APGetPublicKeyFromCertificate(container.data(), &publicKey), 0);
    // The key starts after the 26-byte header and 10 bytes of earlier items. The result points
    // into the container and is no copy, so the container must outlive it and the pointer must not
    // be freed.
    EXPECT_EQ(publicKey, container.data() + 26 + 2 + 8);

    // Each case overwrites one 16-bit field of a good container: 20 is item 5's length and 10 is
    // its offset, counted from the end of the header.
    const struct {
        const char* reason;
        std::size_t at;
        uint16 value;
    } bad[] = {
        {"item 5 of length 0", 20, 0},
        {"item 5 running past the container", 10, 200},
        {"item 5 shorter than the key blob it holds", 20, 12},
    };
    for (const auto& c : bad) {
        Bytes b = container;
        put(b, c.at, c.value);
        // For an empty item the lookup itself succeeds and gives offset 0, which is the
        // container's own start. The wrapper therefore has to refuse the empty item by itself, or
        // it would hand out the container as a key.
        if (c.at == 20 && c.value == 0) {
            ASSERT_EQ(ATBFINDITEMINPBK(b.data(), 5, &offset, &length), ATB_OK);
            EXPECT_EQ(offset, 0);
        }

        // Starts as a non-null pointer, so that the null check below proves the failing call
        // cleared it.
        publicKey = container.data();
        EXPECT_EQ(APGetPublicKeyFromCertificate(b.data(), &publicKey), DSE_AUTH_PRIMITIVE) << c.reason;
        EXPECT_EQ(publicKey, nullptr) << c.reason;
    }
}

// 26 + an item-5 offset field of FFE9h is 3 in 16 bits: inside the header, where the header's own
// fields can be made to read as a key blob (version 0, kind 3 from item 3's offset, size from item 5's).
TEST_F(Toolbox, ItemOffsetThatWouldWrapIntoTheHeaderIsRefused) {
    // Read as a blob from byte 3, these fields would pass: the kind at byte 7 is 3, and the length
    // at bytes 11 and 12 is FFh and 0, so 255. 255 + 10 gives 265 bytes, which fits in item 5's
    // 300. Checks on kind and size would not catch it, so the lookup must refuse the offset before
    // it is cut to 16 bits.
    Bytes forged = head(4, 26 + 300);
    put(forged, 20, 300);     // item 5: 300 bytes, so the container's size holds the forged key
    put(forged, 10, 0xFFE9);  // item 5's offset field
    put(forged, 6, 0x0300);   // item 3's offset field: its high byte is the forged key's kind
    // The container's size must be right, so that the refusal below can be put down to the offset.
    ASSERT_EQ(ATBGETOPAQUESIZE(forged.data()), forged.size());
    uint16 offset = 0, length = 0;
    EXPECT_EQ(ATBFINDITEMINPBK(forged.data(), 5, &offset, &length), ATB_BAD_DATA) << "no 16-bit offset holds it";
    const uint8* publicKey = forged.data();
    EXPECT_EQ(APGetPublicKeyFromCertificate(forged.data(), &publicKey), DSE_AUTH_PRIMITIVE);
    EXPECT_EQ(publicKey, nullptr);
}

TEST_F(Toolbox, AllocationSizes) {
    EXPECT_EQ(ATBGETSKENCRYPTSIZE(0), 0);
    // These are upper bounds for allocating, not blob sizes. For 4 data bytes the bound is 44,
    // while the finished blob takes 28.
    EXPECT_EQ(ATBGETSKENCRYPTSIZE(4), (1 + 3) * 8 + 12);
    EXPECT_EQ(ATBGETSKENCRYPTSIZE(16), (2 + 3) * 8 + 12);
    EXPECT_EQ(ATBGETPBKENCRYPTSIZE(0), 0);
    // 392 is (1 + 3) * 95 + 12. At 87 data bytes the count of blocks has already gone up to 2,
    // which gives 487.
    EXPECT_EQ(ATBGETPBKENCRYPTSIZE(28), 392);
    EXPECT_EQ(ATBGETPBKENCRYPTSIZE(87), (2 + 3) * 95 + 12);
    Bytes b = head(1, 12);
    b[6] = 6;
    put(b, 8, 16);
    // A cipher length of 16 is two 8-byte blocks, and two more are added, giving 32.
    EXPECT_EQ(ATBGETSKDECRYPTSIZE(b.data()), (2 + 2) * 8);
    // 65530 plus two more blocks passes 65535. Cut to 16 bits it would become a tiny allocation
    // for a large plain text, so 0 is returned.
    put(b, 8, 65530);
    EXPECT_EQ(ATBGETSKDECRYPTSIZE(b.data()), 0) << "would wrap 16 bits";
    put(b, 8, 16);
    b[6] = 9;
    EXPECT_EQ(ATBGETSKDECRYPTSIZE(b.data()), 0) << "RSA blob";
    b[6] = 6;
    b[0] = 2;
    EXPECT_EQ(ATBGETSKDECRYPTSIZE(b.data()), 0);
    EXPECT_EQ(ATBGETSKDECRYPTSIZE(nullptr), 0);
}

// Encrypts through the wrapper and returns a copy, releasing the wrapper's buffer with APfree. An
// empty key is passed as a null pointer with length 0, which NullKeyIsTheEmptyKey relies on. The
// lengths go through int16, so data and key must stay below 32768 bytes. EXPECT is used because
// gtest's ASSERT macros need a function that returns void.
Bytes encrypt(const Bytes& data, const Bytes& key) {
    uint8* out = nullptr;
    EXPECT_EQ(APEncryptWithSecretKey(static_cast<int16>(key.size()), key.empty() ? nullptr : key.data(), static_cast<int16>(data.size()),
                                     data.data(), &out),
              0);
    Bytes blob(out, out + APDataSize(out));
    APfree(out);
    return blob;
}

TEST_F(Toolbox, SecretKeyEncryptionLengths) {
    const Bytes key(16, 0xA5);
    const struct {
        // The cipher text holds the data, 1 to 8 padding bytes and a 5-byte check, filled to a
        // multiple of 8. For 4 bytes that is 4 + 7 + 5 = 16. For 3 bytes no padding would be
        // needed to reach 8, but at least one byte is required, so 8 are added and the result is
        // 16 again. 2 bytes need one padding byte and fit in 8.
        std::size_t n, cipher;
    } cases[] = {{4, 16}, {3, 16}, {16, 24}, {11, 24}, {1, 8}, {2, 8}, {200, 208}};
    for (const auto& c : cases) {
        const Bytes blob = encrypt(Bytes(c.n, 7), key);
        EXPECT_EQ(blob.size(), c.cipher + 12) << c.n;
        // Version 1, kind 1 and algorithm 6. The cipher length follows at byte 8 and the data
        // length at byte 10.
        EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 8), (Bytes{1, 0, 0, 0, 1, 0, 6, 0}));
        EXPECT_EQ(blob[8] | blob[9] << 8, static_cast<int>(c.cipher));
        EXPECT_EQ(blob[10] | blob[11] << 8, static_cast<int>(c.n));
    }
}

TEST_F(Toolbox, DecryptionGivesBackTheDataAndRefusesAnyChange) {
    const Bytes key = text("0123456789ABCDEF");
    const Bytes data = text("a private key blob, say");
    const Bytes blob = encrypt(data, key);
    uint8* plain = nullptr;
    uint16 plainLength = 0;
    ASSERT_EQ(APDecryptWithSecretKey(16, key.data(), blob.data(), &plainLength, &plain), 0);
    EXPECT_EQ(Bytes(plain, plain + plainLength), data);
    APfree(plain);
    // Starts behind the 12-byte header. As 5 and 8 have no common factor, the step reaches all
    // eight bit positions within a byte without trying every bit of the blob.
    for (std::size_t bit = 12 * 8; bit < blob.size() * 8; bit += 5) {
        Bytes bad = blob;
        bad[bit / 8] ^= static_cast<uint8>(1 << (bit % 8));
        // A non-null start value shows that a refused decryption sets the pointer to null and
        // leaves nothing to free.
        plain = reinterpret_cast<uint8*>(1);
        EXPECT_EQ(APDecryptWithSecretKey(16, key.data(), bad.data(), &plainLength, &plain), DSE_AUTH_PRIMITIVE) << bit;
        EXPECT_EQ(plain, nullptr);
    }
    // Differs from the right key in the last character alone, so the end of the key must count
    // too.
    const Bytes wrongKey = text("0123456789ABCDEX");
    EXPECT_EQ(APDecryptWithSecretKey(16, wrongKey.data(), blob.data(), &plainLength, &plain), DSE_AUTH_PRIMITIVE);
}

TEST_F(Toolbox, NullKeyIsTheEmptyKey) {
    const Bytes data = {1, 2, 3, 4};
    const Bytes a = encrypt(data, {});
    uint8* out = nullptr;
    const uint8 any = 0;
    // A valid pointer with length 0 must act like the null key. The blobs can be compared byte for
    // byte because equal data and key give an equal blob: 16 cipher bytes and 12 of header.
    ASSERT_EQ(APEncryptWithSecretKey(0, &any, 4, data.data(), &out), 0);
    EXPECT_EQ(Bytes(out, out + 28), a);
    APfree(out);
    // 32 is what ATBGETSKDECRYPTSIZE asks for 16 cipher bytes: (2 + 2) * 8.
    uint8 plain[32];
    uint16 plainLength = 0;
    EXPECT_EQ(ATBDECRYPTWITHSK(a.data(), nullptr, 0, plain, &plainLength), ATB_OK);
    EXPECT_EQ(plainLength, 4);
}

TEST_F(Toolbox, DecryptionRefusals) {
    const Bytes key(16, 1);
    const Bytes good = encrypt(Bytes(4, 9), key);
    struct Case {
        const char* reason;
        std::size_t at;
        uint8 value;
        int16 status;
    };
    // Each case changes one byte of a good 28-byte blob. Offset 8 is the low byte of the cipher
    // length, whose high byte is 0 here. Offset 27 is the last cipher byte, so changing it garbles
    // the block that holds the check; this needs a key and data for which that byte is not 0
    // already.
    const Case cases[] = {
        {"majorVersion 2", 0, 2, ATB_BAD_VERSION},
        {"kind 3", 4, 3, ATB_WRONG_KIND},
        {"algorithm 9", 6, 9, ATB_WRONG_KIND},
        {"cipher length not a multiple of 8", 8, 15, ATB_BAD_DATA},
        {"cipher length 0", 8, 0, ATB_BAD_DATA},
        {"check value of the stream", 27, 0, ATB_BAD_DATA},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        b[c.at] = c.value;
        Bytes out(64);
        uint16 plainLength = 0;
        EXPECT_EQ(ATBDECRYPTWITHSK(b.data(), key.data(), 16, out.data(), &plainLength), c.status) << c.reason;
    }
    Bytes out(64);
    uint16 plainLength = 0;
    EXPECT_EQ(ATBDECRYPTWITHSK(nullptr, key.data(), 16, out.data(), &plainLength), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBDECRYPTWITHSK(good.data(), key.data(), 16, nullptr, &plainLength), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBDECRYPTWITHSK(good.data(), key.data(), 16, out.data(), nullptr), ATB_BAD_ARGUMENT);

    // A padding count larger than the stream, under a check value that matches.
    Bytes stream(8, 0);
    // The 8-byte stream is 3 bytes of data and padding followed by the 5-byte check, so byte 2 is
    // the padding count. A count of 9 exceeds the 3 bytes before the check; subtracting it would
    // take the data length below 0.
    stream[2] = 9;
    // The check is computed over the bad count, so it matches and the refusal has to come from the
    // padding test.
    const Bytes m = mac(Bytes(stream.begin(), stream.begin() + 3), 5);
    std::copy(m.begin(), m.end(), stream.begin() + 3);
    uint8 folded[8];
    // The blob is encrypted by hand, with the key folded to 8 bytes, because the encryption call
    // writes a padding count of its own.
    FoldKey(key.data(), 16, folded);
    toolkit::Rc2Schedule schedule;
    toolkit::rc2Expand(schedule, {folded, 8}, 64);
    uint8 iv[8] = {};
    Bytes blob = cat({{1, 0, 0, 0, 1, 0, 6, 0}, le16(8), le16(3), Bytes(8)});
    toolkit::rc2CbcEncrypt(schedule, iv, stream.data(), blob.data() + 12, 8);
    EXPECT_EQ(ATBDECRYPTWITHSK(blob.data(), key.data(), 16, out.data(), &plainLength), ATB_BAD_DATA) << "padding above the stream";
    // A count of 3 covers everything before the check, leaving no data. The header still says 3
    // data bytes, yet the expected length is 0, so the length has to come from the padding and not
    // from the header.
    stream[2] = 3;
    const Bytes m3 = mac(Bytes(stream.begin(), stream.begin() + 3), 5);
    std::copy(m3.begin(), m3.end(), stream.begin() + 3);
    // The vector goes back to zero, so that the second encryption starts as the first did,
    // whatever that call left in it.
    std::fill(iv, iv + 8, 0);
    toolkit::rc2CbcEncrypt(schedule, iv, stream.data(), blob.data() + 12, 8);
    EXPECT_EQ(ATBDECRYPTWITHSK(blob.data(), key.data(), 16, out.data(), &plainLength), ATB_OK) << "padding of the whole stream";
    EXPECT_EQ(plainLength, 0);
}

TEST_F(Toolbox, EncryptionRefusals) {
    Bytes out(64);
    uint16 length = 0;
    const Bytes data(4, 1);
    // This call takes the data and its length first and the key after them, whereas the AP wrapper
    // below takes the key length and key first.
    EXPECT_EQ(ATBENCRYPTWITHSK(nullptr, 4, data.data(), 4, out.data(), &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBENCRYPTWITHSK(data.data(), 0, data.data(), 4, out.data(), &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBENCRYPTWITHSK(data.data(), -4, data.data(), 4, out.data(), &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBENCRYPTWITHSK(data.data(), 4, data.data(), 4, nullptr, &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBENCRYPTWITHSK(data.data(), 4, data.data(), 4, out.data(), nullptr), ATB_BAD_ARGUMENT);
    uint8* blob = reinterpret_cast<uint8*>(1);
    EXPECT_EQ(APEncryptWithSecretKey(4, data.data(), 0, data.data(), &blob), DSE_AUTH_PRIMITIVE);
    EXPECT_EQ(blob, nullptr);
    const Bytes rsaKey = head(3, 12);
    EXPECT_EQ(APDecryptWithSecretKey(4, data.data(), rsaKey.data(), &length, &blob), DSE_AUTH_PRIMITIVE) << "not encrypted data";
}

TEST_F(Toolbox, EnvelopeLayout) {
    const Bytes a = {1, 2, 3, 4, 5}, b = {};
    // An item with a null pointer counts as empty even when it states a length of 7.
    const ATBEnvelopeItem items[3] = {{a.data(), 5}, {nullptr, 7}, {a.data(), 0}};
    // Each item takes a 4-byte head and its data rounded up to a multiple of 4: 5 bytes become 8.
    // With the 12-byte envelope header the total is 32.
    EXPECT_EQ(ATBGETENVELOPESIZE(3, items), 12 + (4 + 8) + 4 + 4);
    EXPECT_EQ(ATBGETENVELOPESIZE(2, nullptr), 12);
    Bytes out(32);
    uint16 size = 0;
    ASSERT_EQ(ATBMAKEENVELOPE(3, items, out.data(), &size), ATB_OK);
    EXPECT_EQ(size, 32);
    // The header holds the item count 3 and the length 20 of everything behind it. The first item
    // keeps its true length 5, and three zero bytes fill it up to 8.
    EXPECT_EQ(out, cat({{1, 0, 0, 0, 9, 0}, le16(3), le16(20), le16(0), le16(5), le16(0), a, {0, 0, 0}, le16(0), le16(0), le16(0), le16(0)}));
    // Without an item list the count passed in is dropped: the header says 0 items, not 3.
    ASSERT_EQ(ATBMAKEENVELOPE(3, nullptr, out.data(), &size), ATB_OK);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), cat({{1, 0, 0, 0, 9, 0}, le16(0), le16(0), le16(0)}));
    EXPECT_EQ(ATBMAKEENVELOPE(3, items, nullptr, &size), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBMAKEENVELOPE(3, items, out.data(), nullptr), ATB_BAD_ARGUMENT);
}

TEST_F(Toolbox, PasswordHashIgnoresTrailingZeros) {
    const Bytes p = text("ABCDEFGH");
    const Bytes pz = cat({p, {0, 0}});
    uint8 h1[16], h2[16];
    APHashPassword(0x11223344, 8, p.data(), h1);
    // The two zero bytes at the end are stripped before hashing, so length 10 gives the same hash
    // as length 8.
    APHashPassword(0x11223344, 10, pz.data(), h2);
    EXPECT_EQ(Bytes(h1, h1 + 16), Bytes(h2, h2 + 16));
    APHashPassword(0x11223344, 0, nullptr, h1);
    APHashPassword(0x11223344, -5, p.data(), h2);
    EXPECT_EQ(Bytes(h1, h1 + 16), Bytes(h2, h2 + 16)) << "a negative length is no password";
    APHashPassword(0x11223345, 0, nullptr, h2);
    EXPECT_NE(Bytes(h1, h1 + 16), Bytes(h2, h2 + 16)) << "the hash ID counts";
}

TEST_F(Toolbox, XorData) {
    Bytes buffer = {1, 2, 3, 4};
    const Bytes pad = {0xFF, 0x0F, 0, 0xFF};
    APXorData(3, pad.data(), buffer.data());
    // Three bytes change in place: 01 ^ FF = FE, 02 ^ 0F = 0D and 03 ^ 00 = 03. The fourth lies
    // beyond the length and stays 4 although its pad byte is FF.
    EXPECT_EQ(buffer, (Bytes{0xFE, 0x0D, 3, 4}));
    APXorData(0, pad.data(), buffer.data());
    EXPECT_EQ(buffer, (Bytes{0xFE, 0x0D, 3, 4}));
}

TEST_F(Toolbox, StatusMapping) {
    EXPECT_EQ(ATBMAPBSAFESTATUS(TK_OK), ATB_OK);
    EXPECT_EQ(ATBMAPBSAFESTATUS(TK_NO_MEMORY), ATB_NO_MEMORY);
    for (int16 s : {TK_BAD_KEY_FORMAT, TK_BAD_INPUT_LENGTH, TK_BAD_DATA, TK_BAD_PADDING}) EXPECT_EQ(ATBMAPBSAFESTATUS(s), ATB_BAD_DATA);
    // A status outside the known set, here 99, counts as a toolkit failure. It is written as int16
    // because all elements of the braced list must have one type.
    for (int16 s : {TK_FAILURE, TK_OUTPUT_TOO_SMALL, int16{99}}) EXPECT_EQ(ATBMAPBSAFESTATUS(s), ATB_TOOLKIT_FAILURE);
}

}  // namespace
