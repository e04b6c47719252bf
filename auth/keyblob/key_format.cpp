// Reading and checking the RSA key blobs "PURSAF" and "PRRSAF" into the toolkit's key numbers.
#include <cstring>

#include "auth/keyblob/key_variables.h"
#include "auth/keyblob/mac.h"
#include "auth/toolkit/bignum.h"
#include "auth/toolkit/error_record.h"
#include "auth/toolkit/wipe.h"
#include "client/little_endian.h"
#include "ds_auth.h"

namespace keyblob {
namespace {

constexpr const char* kName = "KEYFORMAT";
constexpr uint16 kMaxVersionText = 100;
constexpr uint16 kCheckItemFromEnd = 20;  // "MA" header and value, then the trailer
constexpr uint16 kMinRsaBits = 256;

struct KeyVariablesHolder {
    KeyVariables v{};
    ~KeyVariablesHolder() { toolkit::secureWipe(&v, sizeof v); }
};

KeyVariablesHolder holder;

using nwclient::get16;

// Diagnostic numbers of one reader, in the order of its checks.
struct Diagnostics {
    // The sets below are filled by position, so their numbers must keep the order of these fields.
    int16 trailer, lengthWord, checkMissing, checkWrong, versionMissing, versionWrong;
    int16 classMissing, classDiffers, algorithmMissing, algorithmDiffers, sizeMissing, sizeDiffers;
};

// The two readers use separate ranges, so a number in the error record tells both which reader
// failed and at which check.
constexpr Diagnostics kPublicDiagnostics{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr Diagnostics kPrivateDiagnostics{17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};

// Must succeed before lengthWordRight runs, since that reads 8 bytes back from the end without a
// test of its own. The minimum length also covers the comparison, as long as n is at most 8.
bool endsWith(const ATBKeyObject& key, const char* name, uint16 n) {
    if (key.blob == nullptr || key.blobLength < 8) return false;
    return std::memcmp(key.blob + key.blobLength - n, name, n) == 0;
}

// The trailer is a 16-bit length and six format characters. The length leaves the trailer out, so
// a 120-byte blob must say 112.
bool lengthWordRight(const ATBKeyObject& key) {
    return get16(key.blob + key.blobLength - 8) == key.blobLength - 8;
}

// The leading decimal number of a version text.
unsigned long versionNumber(const uint8* text, uint16 n) {
    // The text "1.7b" gives 1, because reading stops at the first character that is not a digit.
    // Versions thus agree when their leading numbers do, and a text without a leading digit gives
    // 0.
    unsigned long v = 0;
    for (uint16 i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + static_cast<unsigned long>(text[i] - '0');
        if (v > 100000) break;  // far past any version; stop before it can wrap
    }
    return v;
}

enum class Check { ok, missing, wrong };

// The check value starts from a zero ring and covers all bytes up to the last 20, the same range
// ATB028 uses when it writes a blob. For a 120-byte blob that is the first 100 bytes.
Check checkValue(const ATBKeyObject& key) {
    const uint8* item = F_FINDITEM(key.blob, key.blobLength, "MA");
    if (item == nullptr) return Check::missing;
    if (F_ITEMLENGTH(item) < 8) return Check::wrong;
    // An "MA" of 8 bytes inside the item area puts the blob at 20 bytes or more.
    uint8 mac[8] = {};
    macUpdate(mac, {key.blob, static_cast<std::size_t>(key.blobLength - kCheckItemFromEnd)});
    return std::memcmp(mac, F_ITEMVAL(item), 8) == 0 ? Check::ok : Check::wrong;
}

Check checkVersion(const ATBKeyObject& key) {
    uint8 text[kMaxVersionText];
    uint16 n = 0;
    // A version text longer than the buffer makes F_GET_ITEM fail as well, so it is reported as
    // missing.
    if (F_GET_ITEM(key.blob, key.blobLength, "BV", &n, text, sizeof text) != 0) return Check::missing;
    static constexpr uint8 kWritten[] = {'1', '.', '7', 'b'};
    return versionNumber(text, n) == versionNumber(kWritten, sizeof kWritten) ? Check::ok : Check::wrong;
}

// The checks ATB039 and ATB038 share, up to the sizes derived from "BL".
int16 checkRsaBlob(ATBKeyObject& key, const char* format, const Diagnostics& d) {
    // The order matters: the trailer proves there are enough bytes for the length word, and the
    // check value is tested before any item is interpreted. The class, algorithm and size in the
    // key object must be set beforehand, as ATB041 does from the blob, because they are compared
    // here and not filled in.
    if (!endsWith(key, format, 6)) return toolkit::fail(TK_BAD_KEY_FORMAT, d.trailer, kName);
    if (!lengthWordRight(key)) return toolkit::fail(TK_BAD_KEY_FORMAT, d.lengthWord, kName);
    switch (checkValue(key)) {
        case Check::missing: return toolkit::fail(TK_BAD_KEY_FORMAT, d.checkMissing, kName);
        case Check::wrong: return toolkit::fail(TK_BAD_KEY_FORMAT, d.checkWrong, kName);
        case Check::ok: break;
    }
    switch (checkVersion(key)) {
        case Check::missing: return toolkit::fail(TK_BAD_KEY_FORMAT, d.versionMissing, kName);
        case Check::wrong: return toolkit::fail(TK_BAD_KEY_FORMAT, d.versionWrong, kName);
        case Check::ok: break;
    }
    uint8 byte = 0;
    if (F_GET_ITEM(key.blob, key.blobLength, "BC", nullptr, &byte, 1) != 0)
        return toolkit::fail(TK_BAD_KEY_FORMAT, d.classMissing, kName);
    if (byte != key.keyClass) return toolkit::fail(TK_BAD_KEY_FORMAT, d.classDiffers, kName);
    if (F_GET_ITEM(key.blob, key.blobLength, "BA", nullptr, &byte, 1) != 0)
        return toolkit::fail(TK_BAD_KEY_FORMAT, d.algorithmMissing, kName);
    if (byte != key.algorithm) return toolkit::fail(TK_BAD_KEY_FORMAT, d.algorithmDiffers, kName);
    uint16 bits = 0;
    if (F_GET_WORD_ITEM(key.blob, key.blobLength, "BL", &bits) != 0)
        return toolkit::fail(TK_BAD_KEY_FORMAT, d.sizeMissing, kName);
    if (bits != key.bits) return toolkit::fail(TK_BAD_KEY_FORMAT, d.sizeDiffers, kName);
    // The shared sizes change only after all checks have passed, so a rejected blob leaves the
    // earlier ones standing.
    KeyVariables& v = keyVariables();
    v.bits = bits;
    v.primeBits = static_cast<uint16>(bits / 2);
    // The added word leaves room above the prime's own bits. For 512 bits the prime has 256 bits
    // and gets 512 / 32 + 1 = 17 words, or 34 bytes; for 760 bits it gets 24 words, or 48 bytes,
    // which still fits kPrimeBytes.
    v.wordsPerPrime = static_cast<uint16>(bits / 32 + 1);
    v.bytesPerPrime = static_cast<uint16>(2 * v.wordsPerPrime);
    return TK_OK;
}

// The length can be dropped because unused upper words are zero. False means that the item is
// missing or longer than limit, and the two cases are not told apart.
bool loadNumber(const ATBKeyObject& key, const char* tag, uint16* words, uint16 limit) {
    uint16 n = 0;
    return F_GET_ITEM_WORDS(key.blob, key.blobLength, tag, &n, words, limit) == 0;
}

}  // namespace

KeyVariables& keyVariables() { return holder.v; }

// The modulus, the exponent and the sizes are public and stay as they are.
void wipePrivateKey() {
    KeyVariables& v = holder.v;
    toolkit::secureWipe(v.primeP, sizeof v.primeP);
    toolkit::secureWipe(v.primeQ, sizeof v.primeQ);
    toolkit::secureWipe(v.exponentP, sizeof v.exponentP);
    toolkit::secureWipe(v.exponentQ, sizeof v.exponentQ);
    toolkit::secureWipe(v.coefficient, sizeof v.coefficient);
}

}  // namespace keyblob

// Describes a blob that came from outside: it fills in the class, algorithm and size which ATB039
// and ATB038 later compare. Those two then verify the blob again in full, so each can also be
// called with an object filled in some other way.
extern "C" int16 ATB041(ATBKeyObject* key) {
    using keyblob::Check;
    constexpr const char* kName = "KEYFORMAT";
    if (key == nullptr || key->fromOutside != 1) return toolkit::fail(TK_BAD_KEY_FORMAT, 36, kName);
    // Four characters are compared, not six, so the public, private and secret formats, which all
    // end in "RSAF", pass alike.
    if (!keyblob::endsWith(*key, "RSAF", 4)) return toolkit::fail(TK_BAD_KEY_FORMAT, 37, kName);
    if (!keyblob::lengthWordRight(*key)) return toolkit::fail(TK_BAD_KEY_FORMAT, 38, kName);
    switch (keyblob::checkValue(*key)) {
        case Check::missing: return toolkit::fail(TK_BAD_KEY_FORMAT, 39, kName);
        case Check::wrong: return toolkit::fail(TK_BAD_KEY_FORMAT, 40, kName);
        case Check::ok: break;
    }
    switch (keyblob::checkVersion(*key)) {
        case Check::missing: return toolkit::fail(TK_BAD_KEY_FORMAT, 41, kName);
        case Check::wrong: return toolkit::fail(TK_BAD_KEY_FORMAT, 0, kName);
        case Check::ok: break;
    }
    uint8 keyClass = 0;
    uint8 algorithm = 0;
    uint16 bits = 0;
    if (F_GET_ITEM(key->blob, key->blobLength, "BC", nullptr, &keyClass, 1) != 0)
        return toolkit::fail(TK_BAD_KEY_FORMAT, 42, kName);
    if (F_GET_ITEM(key->blob, key->blobLength, "BA", nullptr, &algorithm, 1) != 0)
        return toolkit::fail(TK_BAD_KEY_FORMAT, 43, kName);
    if (F_GET_WORD_ITEM(key->blob, key->blobLength, "BL", &bits) != 0)
        return toolkit::fail(TK_BAD_KEY_FORMAT, 44, kName);
    // Stored together at the end, so a failed read leaves the object unchanged.
    key->keyClass = keyClass;
    key->algorithm = algorithm;
    key->bits = bits;
    return TK_OK;
}

// Loads a public key into the shared numbers. The modulus and exponent arrays are the ones ATB038
// fills, so loading one key replaces those of the other, and they are usable only after TK_OK.
extern "C" int16 ATB039(ATBKeyObject* key) {
    using namespace keyblob;
    constexpr const char* kName = "KEYFORMAT";
    if (key == nullptr) return toolkit::fail(TK_BAD_KEY_FORMAT, kPublicDiagnostics.trailer, kName);
    int16 status = checkRsaBlob(*key, "PURSAF", kPublicDiagnostics);
    if (status != TK_OK) return status;
    KeyVariables& v = keyVariables();
    // The toolkit's numbers hold moduli of 256 to 760 bits, and the modulus must be as long as "BL" says,
    // or a block would not fit its output or would not come back from the server's private operation.
    if (v.bits < kMinRsaBits || v.bits > toolkit::kMaxModulusBits) return toolkit::fail(TK_BAD_KEY_FORMAT, 45, kName);
    if (!loadNumber(*key, "NN", v.modulus, kNumberBytes)) return toolkit::fail(TK_BAD_KEY_FORMAT, 15, kName);
    if (!loadNumber(*key, "EN", v.exponent, kNumberBytes)) return toolkit::fail(TK_BAD_KEY_FORMAT, 16, kName);
    // This number is optional. If it is missing or too long the flag is false, the words are zero
    // and the key is still accepted.
    v.hasMontgomery = loadNumber(*key, "NI", v.montgomery, kNumberBytes);
    // The top bit has to be set: with a "BL" of 512, a modulus of 511 significant bits is refused.
    toolkit::Number n;
    if (!toolkit::numberFromWords(n, v.modulus) || toolkit::bitLength(n) != v.bits)
        return toolkit::fail(TK_BAD_KEY_FORMAT, 46, kName);
    return TK_OK;
}

extern "C" int16 ATB038(ATBKeyObject* key) {
    using namespace keyblob;
    constexpr const char* kName = "KEYFORMAT";
    if (key == nullptr) return toolkit::fail(TK_BAD_KEY_FORMAT, kPrivateDiagnostics.trailer, kName);
    // Done before the checks, so a rejected blob cannot leave an earlier private key in place.
    // That is why the return after checkRsaBlob needs no second wipe.
    wipePrivateKey();
    int16 status = checkRsaBlob(*key, "PRRSAF", kPrivateDiagnostics);
    if (status != TK_OK) return status;
    KeyVariables& v = keyVariables();
    struct Field {
        const char* tag;
        uint16* words;
        uint16 limit;
        int16 diagnostic;
    };
    // Loaded in this order, with a separate diagnostic for each number. The limits must match the
    // arrays: 106 bytes for the modulus and exponent, 50 for the others.
    const Field fields[] = {
        {"NN", v.modulus, kNumberBytes, 29},   {"EN", v.exponent, kNumberBytes, 30},
        {"PN", v.primeP, kPrimeBytes, 31},     {"QN", v.primeQ, kPrimeBytes, 32},
        {"DP", v.exponentP, kPrimeBytes, 33},  {"DQ", v.exponentQ, kPrimeBytes, 34},
        {"CR", v.coefficient, kPrimeBytes, 35},
    };
    for (const Field& f : fields) {
        if (!loadNumber(*key, f.tag, f.words, f.limit)) {
            // A failure part of the way leaves secrets behind: when "DP" is missing, both primes
            // have already been loaded.
            wipePrivateKey();
            return toolkit::fail(TK_BAD_KEY_FORMAT, f.diagnostic, kName);
        }
    }
    return TK_OK;
}
