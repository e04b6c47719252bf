// Encryption under an RSA public key: the data, its padding and a 5-byte check value cut into chunks,
// each sealed in one RSA block behind the 0x0B marker with its own 2-byte check and five random bytes.
#include <cstring>

#include "auth/keyblob/key_variables.h"
#include "auth/keyblob/mac.h"
#include "auth/primitives/random.h"
#include "auth/primitives/toolbox_blob.h"
#include "auth/toolkit/bignum.h"
#include "auth/toolkit/random_source.h"
#include "auth/toolkit/wipe.h"
#include "ds_auth.h"

namespace {

using namespace primitives;

constexpr uint8 kBlockMarker = 0x0B;
constexpr std::size_t kCheckBytes = 5;
constexpr std::size_t kBlockCheckBytes = 2;
constexpr std::size_t kBlockRandomBytes = 5;
constexpr std::size_t kBlockOverhead = 1 + kBlockCheckBytes + kBlockRandomBytes;
constexpr int kSourceSeedBytes = 104;
constexpr std::size_t kMaxPadding = 255;
constexpr std::size_t kMaxBlockBytes = (toolkit::kMaxModulusBits + 7) / 8;

// The data, its padding and its check value, read as one stream without copying it anywhere.
struct Stream {
    const uint8* data;
    std::size_t n;
    std::size_t u;
    const uint8* check;
    uint8 at(std::size_t i) const {
        if (i < n) return data[i];
        if (i < n + u) return static_cast<uint8>(u);
        return check[i - n - u];
    }
};

// False when the system's generator gave no share: the generator's own bytes come from the login
// challenge and the clock, and nothing is sealed with a source seeded from them alone.
bool seedSourceOnce() {
    if (toolkit::randomSourceSeeded()) return true;
    uint8 seed[kSourceSeedBytes];
    toolkit::WipeOnExit wipeSeed(seed);
    if (!primitives::generateRandom(seed)) return false;
    for (uint8 b : seed) toolkit::randomSourceSeed(b);
    return true;
}

// The key item behind the RsaKeyBlob header, read into the toolkit's numbers (toolkit status).
int16 loadPublicKey(const uint8* publicKey, ATBKeyObject& object) {
    object.blobLength = get16(publicKey + 8);
    object.blob = const_cast<uint8*>(publicKey + kRsaKeyHeader);  // read only: readers never write a blob
    object.fromOutside = 1;
    int16 status = ATB041(&object);
    if (status != TK_OK) return status;
    if (object.keyClass == ATB_CLASS_RSA_PUBLIC) return ATB039(&object);
    if (object.keyClass == ATB_CLASS_RSA_PRIVATE) {
        status = ATB038(&object);
        keyblob::wipePrivateKey();
        return status != TK_OK ? status : TK_FAILURE;  // the private operations are not part of this client
    }
    return TK_BAD_KEY_FORMAT;
}

}  // namespace

extern "C" int16 ATBENCRYPTWITHPBK(const uint8* data, int16 dataLength, const uint8* publicKey, uint8* out,
                                   uint16* blobLength) {
    if (data == nullptr || dataLength <= 0 || publicKey == nullptr || out == nullptr || blobLength == nullptr)
        return ATB_BAD_ARGUMENT;
    if (publicKey[0] > 1) return ATB_BAD_VERSION;
    if (publicKey[4] != kRsaKeyKind) return ATB_WRONG_KIND;
    if (publicKey[6] != 1) return ATB_WRONG_KEY_TYPE;
    ATBKeyObject object{};
    int16 status = loadPublicKey(publicKey, object);
    if (status != TK_OK) return ATBMAPBSAFESTATUS(status);

    const keyblob::KeyVariables& key = keyblob::keyVariables();
    const std::size_t payload = (key.bits - 1u) / 8 - 8;
    const std::size_t blockIn = payload + kBlockOverhead;
    const std::size_t blockOut = (key.bits + 7u) / 8;
    const std::size_t n = static_cast<std::size_t>(dataLength);
    const std::size_t rest = (n + kCheckBytes) % payload;
    const std::size_t u = rest == 0 ? payload : payload - rest;
    if (u > kMaxPadding) return ATBMAPBSAFESTATUS(TK_BAD_PADDING);
    const std::size_t blocks = (n + u + kCheckBytes) / payload;
    // The caller's buffer is ATBGETPBKENCRYPTSIZE bytes; a key that would need more is refused.
    if (kEncryptedHeader + blocks * blockOut > ATBGETPBKENCRYPTSIZE(dataLength))
        return ATBMAPBSAFESTATUS(TK_OUTPUT_TOO_SMALL);

    if (!seedSourceOnce()) return ATBMAPBSAFESTATUS(TK_FAILURE);
    uint8 check[kCheckBytes] = {};
    keyblob::macUpdate(check, {data, n});
    uint8 padding[kMaxPadding];
    std::memset(padding, static_cast<int>(u), u);
    keyblob::macUpdate(check, {padding, u});
    const Stream stream{data, n, u, check};

    toolkit::Number modulus;
    toolkit::numberFromWords(modulus, key.modulus);
    uint8 block[kMaxBlockBytes];
    toolkit::Number x;
    toolkit::Number y;
    uint8* cipher = out + kEncryptedHeader;
    for (std::size_t b = 0; b < blocks; ++b) {
        block[0] = kBlockMarker;
        for (std::size_t i = 0; i < payload; ++i) block[1 + i] = stream.at(b * payload + i);
        // The check value is made in its place in the block, so no copy of it outlives the wiped block.
        std::memset(block + payload + 1, 0, kBlockCheckBytes);
        keyblob::macUpdate({block + payload + 1, kBlockCheckBytes}, {block, payload + 1});
        toolkit::randomSourceDraw({block + payload + 1 + kBlockCheckBytes, kBlockRandomBytes});
        toolkit::numberFromBytes(x, {block, blockIn});
        toolkit::modExp(y, x, key.exponent, modulus);
        toolkit::numberToBytes(y, {cipher + b * blockOut, blockOut});
    }
    toolkit::secureWipe(block, sizeof block);
    toolkit::secureWipe(&x, sizeof x);
    toolkit::secureWipe(&y, sizeof y);
    toolkit::secureWipe(check, sizeof check);
    toolkit::wipeStackBelow();

    putHead(out, kEncryptedKind);
    out[6] = kPublicKeyAlgorithm;
    out[7] = 0;
    put16(out + 8, static_cast<uint16>(blocks * blockOut));
    put16(out + 10, static_cast<uint16>(n));
    *blobLength = static_cast<uint16>(kEncryptedHeader + blocks * blockOut);
    return ATB_OK;
}
