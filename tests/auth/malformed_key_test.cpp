// Malformed public and private key blobs of every kind, as tables of cases with a reason each. Every blob
// sits in a buffer of exactly its size, so the sanitizers catch any read outside it.
#include <gtest/gtest.h>

#include <functional>

#include "ds_auth.h"
#include "dscodes.h"
#include "kit/key_blobs.h"
#include "support/machine_fixture.h"

namespace {

using namespace authtest;

// Stored low byte first: the 0x01 makes the number odd, and the 0xC5 at the end sets the top bit,
// so it fills all 512 bits.
const Bytes kModulus = [] {
    Bytes n(64, 0x9D);
    n[63] = 0xC5;
    n[0] = 0x01;
    return n;
}();
const Bytes kExponent = {0x03};

std::vector<Item> goodItems() { return publicItems(kModulus, kExponent, 512); }

// The value is replaced before the blob is built, so the length word and the check fit the changed
// items and the parser gets as far as the item itself. A tag that is not in the list changes
// nothing.
Bytes withItem(const std::string& tag, const Bytes& value) {
    auto items = goodItems();
    for (auto& i : items) {
        if (i.tag == tag) i.value = value;
    }
    return keyBlob(items, "PURSAF");
}

// Like withItem, the blob is built after the change, so the missing item is the one thing wrong
// with it.
Bytes withoutItem(const std::string& tag) {
    auto items = goodItems();
    std::erase_if(items, [&](const Item& i) { return i.tag == tag; });
    return keyBlob(items, "PURSAF");
}

// One way to break a key: a builder run when the case is reached, and the toolkit diagnostic that
// must result.
struct Case {
    const char* reason;
    std::function<Bytes()> keyItem;
    int16 diagnostic;  // -1: none looked at
};

class MalformedPublicKey : public dstest::MachineTest {};

TEST_F(MalformedPublicKey, EachIsRefusedThroughTheEncryption) {
    // Cases that edit bytes count back from the end. The last 8 bytes are the length word and the
    // six trailer letters, so size - 8 is the low byte of the length, and size - 9 is the last
    // byte of the check value.
    const Case cases[] = {
        {"trailer does not end in RSAF", [] { Bytes b = keyBlob(goodItems(), "PURSAG"); return b; }, 37},
        {"blob shorter than its trailer", [] { return text("RSAF"); }, 37},
        {"length word one too small",
         [] { Bytes b = keyBlob(goodItems(), "PURSAF"); b[b.size() - 8]--; return b; }, 38},
        {"no check item", [] { return keyBlob(goodItems(), "PURSAF", false); }, 39},
        {"check value with one bit changed", [] { Bytes b = keyBlob(goodItems(), "PURSAF"); b[b.size() - 9] ^= 0x10; return b; }, 40},
        {"check item not last, so not 20 bytes before the end",
         [] {
             auto items = goodItems();
             Bytes b = keyBlob(items, "PURSAF", false);
             // Drops the length word and trailer so that items can be added. A check item takes 2
             // + 2 + 8 = 12 bytes and the trailer 8, hence the 20; the empty "XX" item puts 4 more
             // bytes behind it, so the check starts 24 from the end though its value is right.
             Bytes body(b.begin(), b.end() - 8);
             body = cat({body, text("MA"), le16(8), mac(body, 8), text("XX"), le16(0)});
             return cat({body, le16(static_cast<uint16_t>(body.size())), text("PURSAF")});
         },
         40},
        {"check value shorter than 8 bytes",
         [] {
             Bytes body(keyBlob(goodItems(), "PURSAF", false));
             body.resize(body.size() - 8);
             const Bytes check = mac(body, 8);
             // The value is the first half of a correct check and the length word is right too, so
             // only the shortness of the item is wrong.
             body = cat({body, text("MA"), le16(4), Bytes(check.begin(), check.begin() + 4)});
             return cat({body, le16(static_cast<uint16_t>(body.size())), text("PURSAF")});
         },
         40},
        {"an item running past the item area hides the rest",
         [] {
             Bytes b = keyBlob(goodItems(), "PURSAF");
             // Counting back: 8 for the trailer, 12 for the check and 5 for "EN" make 25, and 2
             // more skips the tag to the low length byte. The check item lies behind the broken
             // one and is not found, so the result is 39 and not the 40 of a wrong check.
             b[b.size() - 25 + 2] = 0xFF;  // "EN" (one value byte, before the check and trailer) claims 255
             return b;
         },
         39},
        {"no version", [] { return withoutItem("BV"); }, 41},
        {"version 2", [] { return withItem("BV", text("2.0")); }, 0},
        {"version text over 100 bytes", [] { return withItem("BV", Bytes(101, '1')); }, 41},
        {"no class", [] { return withoutItem("BC"); }, 42},
        {"no algorithm", [] { return withoutItem("BA"); }, 43},
        {"no size", [] { return withoutItem("BL"); }, 44},
        {"size of one byte", [] { return withItem("BL", {0x00}); }, 44},
        {"class 4 in a public format", [] { return withItem("BC", {ATB_CLASS_RSA_PRIVATE}); }, 17},
        {"class 2 is no RSA key", [] { return withItem("BC", {ATB_CLASS_SECRET}); }, -1},
        {"public class in the private format", [] { return keyBlob(goodItems(), "PRRSAF"); }, 3},
        {"size below the toolkit's 256 bits", [] { return withItem("BL", le16(254)); }, 45},
        {"size above the toolkit's 760 bits", [] { return withItem("BL", le16(762)); }, 45},
        {"modulus shorter than its size", [] { return withItem("BL", le16(520)); }, 46},
        {"no modulus", [] { return withoutItem("NN"); }, 15},
        {"modulus of 107 bytes", [] { return withItem("NN", Bytes(107, 1)); }, 15},
        {"no exponent", [] { return withoutItem("EN"); }, 16},
        {"exponent of 107 bytes", [] { return withItem("EN", Bytes(107, 1)); }, 16},
    };
    // The size passed to both encryption calls below, 28, must match this buffer.
    const Bytes data(28, 0x11);
    for (const Case& c : cases) {
        const Bytes publicKey = rsaKeyBlob(c.keyItem());
        Bytes out(ATBGETPBKENCRYPTSIZE(28));
        // A marker value; finding it unchanged afterwards shows that the length was not written on
        // failure.
        uint16 length = 0xBEEF;
        // Clears what the case before left behind, so the status and diagnostic read below belong
        // to this call.
        ATBCLEARTOOLKITERROR();
        EXPECT_EQ(ATBENCRYPTWITHPBK(data.data(), 28, publicKey.data(), out.data(), &length), ATB_BAD_DATA) << c.reason;
        // Zero is a real expectation, as for version 2; only -1 skips the look at the toolkit's
        // error.
        if (c.diagnostic >= 0) {
            EXPECT_EQ(ATBTOOLKITERROR()->status, TK_BAD_KEY_FORMAT) << c.reason;
            EXPECT_EQ(ATBTOOLKITERROR()->diagnostic, c.diagnostic) << c.reason;
        }
        EXPECT_EQ(length, 0xBEEF) << c.reason << ": nothing written on failure";
        // Starts as a pointer that is not null, so the check below proves that the call itself
        // sets it to null on failure.
        uint8* envelope = reinterpret_cast<uint8*>(1);
        EXPECT_EQ(APEncryptWithPublicKey(publicKey.data(), 28, data.data(), &envelope), DSE_AUTH_PRIMITIVE) << c.reason;
        EXPECT_EQ(envelope, nullptr) << c.reason;
    }
}

// Each case changes one header byte of a key that is otherwise good. The statuses differ from the
// ATB_BAD_DATA that a broken key item gives, which shows which layer refused it.
TEST_F(MalformedPublicKey, HeadersAreRefusedBeforeTheKeyIsRead) {
    const Bytes good = rsaKeyBlob(keyBlob(goodItems(), "PURSAF"));
    const struct {
        const char* reason;
        std::size_t at;
        uint8 value;
        int16 status;
    } cases[] = {
        {"majorVersion 2", 0, 2, ATB_BAD_VERSION},
        {"kind 4 is a container, not a key", 4, 4, ATB_WRONG_KIND},
        {"byte 6 says not a public key", 6, 0, ATB_WRONG_KEY_TYPE},
    };
    const Bytes data(4, 1);
    for (const auto& c : cases) {
        // A fresh copy for each case, so the changes don't add up.
        Bytes key = good;
        key[c.at] = c.value;
        Bytes out(ATBGETPBKENCRYPTSIZE(4));
        uint16 length = 0;
        EXPECT_EQ(ATBENCRYPTWITHPBK(data.data(), 4, key.data(), out.data(), &length), c.status) << c.reason;
    }
    Bytes out(400);
    uint16 length = 0;
    // One argument is wrong in each call and the others are good, so each refusal can be laid to
    // that argument.
    EXPECT_EQ(ATBENCRYPTWITHPBK(nullptr, 4, good.data(), out.data(), &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBENCRYPTWITHPBK(data.data(), 0, good.data(), out.data(), &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBENCRYPTWITHPBK(data.data(), 4, nullptr, out.data(), &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBENCRYPTWITHPBK(data.data(), 4, good.data(), nullptr, &length), ATB_BAD_ARGUMENT);
    EXPECT_EQ(ATBENCRYPTWITHPBK(data.data(), 4, good.data(), out.data(), nullptr), ATB_BAD_ARGUMENT);
}

// The checks of ATB039 that compare with the key object, reached with a key object set by hand.
TEST_F(MalformedPublicKey, ParserComparesWithTheKeyObject) {
    const Case cases[] = {
        {"trailer of the private format", [] { return keyBlob(goodItems(), "PRRSAF"); }, 3},
        {"length word", [] { Bytes b = keyBlob(goodItems(), "PURSAF"); b[b.size() - 7] = 1; return b; }, 4},
        {"no check", [] { return keyBlob(goodItems(), "PURSAF", false); }, 5},
        {"wrong check", [] { Bytes b = keyBlob(goodItems(), "PURSAF"); b[0] = 'C'; return b; }, 6},
        {"no version", [] { return withoutItem("BV"); }, 7},
        {"version 3", [] { return withItem("BV", text("3")); }, 8},
        {"no class", [] { return withoutItem("BC"); }, 9},
        {"class differs", [] { return withItem("BC", {ATB_CLASS_RSA_PRIVATE}); }, 10},
        {"no algorithm", [] { return withoutItem("BA"); }, 11},
        {"algorithm differs", [] { return withItem("BA", {ATB_ALG_RSA_NONE}); }, 12},
        {"no size", [] { return withoutItem("BL"); }, 13},
        {"size differs", [] { return withItem("BL", le16(768)); }, 14},
    };
    for (const Case& c : cases) {
        const Bytes blob = c.keyItem();
        // The object says what the blob should be: its length, flagged as from outside, a public
        // RSA key of 512 bits. It borrows the vector's memory, so it must not be released and the
        // blob has to outlive it.
        ATBKeyObject key{static_cast<uint16>(blob.size()), const_cast<uint8*>(blob.data()), 1, ATB_CLASS_RSA_PUBLIC, ATB_ALG_RSA, 512};
        EXPECT_EQ(ATB039(&key), TK_BAD_KEY_FORMAT) << c.reason;
        EXPECT_EQ(ATBTOOLKITERROR()->diagnostic, c.diagnostic) << c.reason;
    }
    const Bytes blob = keyBlob(goodItems(), "PURSAF");
    // The blob itself is good; the zero after the pointer is the flag under test, and ATB041 stops
    // on it with 36.
    ATBKeyObject notOutside{static_cast<uint16>(blob.size()), const_cast<uint8*>(blob.data()), 0, 0, 0, 0};
    EXPECT_EQ(ATB041(&notOutside), TK_BAD_KEY_FORMAT) << "a key object not flagged as from outside";
    EXPECT_EQ(ATBTOOLKITERROR()->diagnostic, 36);
}

TEST(MalformedPrivateKey, EachMissingOrOverlongNumberHasItsDiagnostic) {
    const char* tags[] = {"NN", "EN", "PN", "QN", "DP", "DQ", "CR"};
    // The four descriptive items come first and the seven numbers after them, in the order of
    // tags. The index arithmetic below depends on both, so an item added or moved here shifts the
    // cases.
    auto items = [] {
        return std::vector<Item>{{"BV", text("1.7b")}, {"BC", {ATB_CLASS_RSA_PRIVATE}}, {"BA", {ATB_ALG_RSA}}, {"BL", le16(512)},
                                 {"NN", kModulus}, {"EN", kExponent}, {"PN", Bytes(32, 1)}, {"QN", Bytes(32, 1)},
                                 {"DP", Bytes(32, 1)}, {"DQ", Bytes(32, 1)}, {"CR", Bytes(32, 1)}};
    };
    for (int i = 0; i < 7; ++i) {
        for (bool overlong : {false, true}) {
            auto list = items();
            if (overlong) {
                // The modulus and exponent are refused at 107 bytes, the five shorter numbers at
                // 51. The first number is item 4, so i = 2 changes "PN", item 6.
                list[4 + static_cast<std::size_t>(i)].value = Bytes(i < 2 ? 107 : 51, 1);
            } else {
                list.erase(list.begin() + 4 + i);
            }
            const Bytes blob = keyBlob(list, "PRRSAF");
            ATBKeyObject key{static_cast<uint16>(blob.size()), const_cast<uint8*>(blob.data()), 1, ATB_CLASS_RSA_PRIVATE, ATB_ALG_RSA, 512};
            EXPECT_EQ(ATB038(&key), TK_BAD_KEY_FORMAT) << tags[i] << (overlong ? " over its limit" : " missing");
            // A missing number and an overlong one share a diagnostic, counted up in item order:
            // "NN" gives 29, "PN" 31 and "CR" 35.
            EXPECT_EQ(ATBTOOLKITERROR()->diagnostic, 29 + i) << tags[i];
        }
    }
    // All the numbers are present and in range here, so the refusal comes from the trailer alone.
    const Bytes good = keyBlob(items(), "PURSAF");
    ATBKeyObject key{static_cast<uint16>(good.size()), const_cast<uint8*>(good.data()), 1, ATB_CLASS_RSA_PRIVATE, ATB_ALG_RSA, 512};
    EXPECT_EQ(ATB038(&key), TK_BAD_KEY_FORMAT) << "public trailer on a private key";
    EXPECT_EQ(ATBTOOLKITERROR()->diagnostic, 17);
}

}  // namespace
