// Secret keys: deriving a key from raw secret bytes, building its "SERSAF" blob, and reading it back.
#include <cstring>

#include "auth/keyblob/mac.h"
#include "auth/toolkit/error_record.h"
#include "auth/toolkit/wipe.h"
#include "client/little_endian.h"
#include "ds_auth.h"

namespace {

constexpr uint16 kMinSecretBits = 2;
constexpr uint16 kMaxSecretBits = 64;
// The items take 8 + 5 + 5 + 6 bytes, the header of "KV" 4, "MA" 12 and the trailer 8, which makes
// 48.
constexpr uint16 kBlobOverhead = 48;  // items other than the key value, and the trailer
constexpr unsigned kFoldRounds = 10;

using nwclient::put16;

inline bool sizeInRange(uint16 bits) { return bits >= kMinSecretBits && bits <= kMaxSecretBits; }

}  // namespace

// Folds the raw bytes down to the key size and leaves the blob to ATB028. Null raw bytes count as
// an empty secret.
extern "C" int16 ATB027(ATBKeyObject* key, const uint8* raw, uint16 length) {
    constexpr const char* kName = "MAKESECR";
    if (key == nullptr || key->algorithm != ATB_ALG_RC2) return toolkit::fail(TK_BAD_KEY_FORMAT, 1, kName);
    if (!sizeInRange(key->bits)) return toolkit::fail(TK_BAD_KEY_FORMAT, 3, kName);
    if (raw == nullptr) length = 0;
    // Bits are rounded up to whole bytes: 40 bits give 5 bytes, and 2 bits give 1.
    const uint16 k = static_cast<uint16>((key->bits + 7) / 8);
    uint8 ring[8] = {};
    toolkit::WipeOnExit wipeRing(ring);
    // The ring needs at least 2 bytes, so a 1-byte key is folded in a ring of 2 and its first byte
    // is used.
    keyblob::macRepeat({ring, k == 1 ? 2u : k}, {raw, length}, kFoldRounds);
    return ATB028(key, ring, k);
}

extern "C" int16 ATB028(ATBKeyObject* key, const uint8* keyBytes, uint16 keyLength) {
    constexpr const char* kName = "MAKESECR";
    // The object must not hold a blob yet, or that blob would be lost. fromOutside must be 0
    // because ATBRELEASEKEY goes by it to free what is allocated here.
    if (key == nullptr || key->blob != nullptr || key->blobLength != 0 || key->fromOutside != 0 ||
        key->keyClass != ATB_CLASS_SECRET)
        return toolkit::fail(TK_BAD_KEY_FORMAT, 2, kName);
    if (key->algorithm != ATB_ALG_RC2) return toolkit::fail(TK_BAD_KEY_FORMAT, 5, kName);
    if (!sizeInRange(key->bits)) return toolkit::fail(TK_BAD_KEY_FORMAT, 4, kName);
    const uint16 k = static_cast<uint16>((key->bits + 7) / 8);
    if (keyLength != k || keyBytes == nullptr) return toolkit::fail(TK_BAD_KEY_FORMAT, 6, kName);

    const uint16 total = static_cast<uint16>(kBlobOverhead + k);
    auto* blob = static_cast<uint8*>(farmalloc(total));
    if (blob == nullptr) return toolkit::fail(TK_NO_MEMORY, 0, kName);
    uint8* p = blob;
    // The literal is split because a hex escape takes in all hex digits that follow, so the 1 of
    // the version would become part of it.
    std::memcpy(p, "BV\x04\x00" "1.7b", 8);
    p += 8;
    std::memcpy(p, "BC\x01\x00", 4);
    p[4] = ATB_CLASS_SECRET;
    p += 5;
    std::memcpy(p, "BA\x01\x00", 4);
    p[4] = key->algorithm;
    p += 5;
    std::memcpy(p, "BL\x02\x00", 4);
    put16(p + 4, key->bits);
    p += 6;
    std::memcpy(p, "KV", 2);
    put16(p + 2, k);
    std::memcpy(p + 4, keyBytes, k);
    p += 4 + k;
    std::memcpy(p, "MA\x08\x00", 4);
    std::memset(p + 4, 0, 8);
    // The ring is the value of "MA" itself, zeroed just above. It covers the 28 + k bytes before
    // that item, which equals the total of 48 + k less the 20 bytes that checkValue leaves out.
    keyblob::macUpdate({p + 4, 8}, {blob, static_cast<std::size_t>(28 + k)});
    p += 12;
    // An 8-byte key makes a blob of 56 bytes, and this word is then 48.
    put16(p, static_cast<uint16>(total - 8));
    std::memcpy(p + 2, "SERSAF", 6);
    key->blob = blob;
    key->blobLength = total;
    return TK_OK;
}

// Callers always get 8 defined bytes if they pass a buffer: it is zeroed before the checks, and a
// shorter key leaves zeros behind it. A 40-bit key fills 5 bytes and leaves 3 zero.
extern "C" int16 SET_KEY_SECRET(ATBKeyObject* key, uint8* keyBuffer8) {
    constexpr const char* kName = "SECRET";
    if (keyBuffer8 != nullptr) std::memset(keyBuffer8, 0, 8);
    if (key == nullptr || keyBuffer8 == nullptr || key->algorithm != ATB_ALG_RC2)
        return toolkit::fail(TK_BAD_KEY_FORMAT, 4, kName);
    if (!sizeInRange(key->bits)) return toolkit::fail(TK_BAD_KEY_FORMAT, 8, kName);
    if (F_GET_ITEM(key->blob, key->blobLength, "KV", nullptr, keyBuffer8, 8) != 0)
        return toolkit::fail(TK_BAD_KEY_FORMAT, 9, kName);
    return TK_OK;
}

extern "C" void ATBRELEASEKEY(ATBKeyObject* key) {
    if (key == nullptr) return;
    // A blob from outside still belongs to its supplier, so just the pointer to it is dropped.
    // Clearing both fields makes a second release harmless.
    if (key->fromOutside == 0 && key->blob != nullptr) {
        toolkit::secureWipe(key->blob, key->blobLength);
        farfree(key->blob);
    }
    key->blob = nullptr;
    key->blobLength = 0;
}
