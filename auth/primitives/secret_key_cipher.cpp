// Encryption of a byte string under a secret key, and its decryption: RC2-CBC with a zero vector over
// the data, its padding and a 5-byte check value, in an EncryptedBlob of algorithm 6.
#include <cstring>

#include "auth/keyblob/mac.h"
#include "auth/primitives/toolbox_blob.h"
#include "auth/toolkit/rc2.h"
#include "auth/toolkit/wipe.h"
#include "ds_auth.h"

namespace {

using namespace primitives;

constexpr std::size_t kCheckBytes = 5;
constexpr uint16 kSecretBits = 64;

// Key class 2, RC2, 64 bits: the raw secret folded into a "SERSAF" blob, read back and expanded.
int16 scheduleFor(const uint8* key, int16 keyLength, toolkit::Rc2Schedule& schedule) {
    ATBKeyObject object{};
    object.keyClass = ATB_CLASS_SECRET;
    object.algorithm = ATB_ALG_RC2;
    object.bits = kSecretBits;
    // A null key goes in with length 0 whatever keyLength says. Both callers refuse a negative
    // length beside a real key, so this cast cannot turn one into a large count.
    const uint16 length = key == nullptr ? 0 : static_cast<uint16>(keyLength);
    int16 status = ATB027(&object, key, length);
    if (status == TK_OK) {
        uint8 raw[8];
        status = SET_KEY_SECRET(&object, raw);
        if (status == TK_OK) toolkit::rc2Expand(schedule, raw, object.bits);
        // raw holds the key bits in clear, so it is wiped whether or not the read succeeded.
        toolkit::secureWipe(raw, sizeof raw);
    }
    ATBRELEASEKEY(&object);
    return ATBMAPBSAFESTATUS(status);
}

}  // namespace

extern "C" int16 ATBENCRYPTWITHSK(const uint8* data, int16 dataLength, const uint8* key, int16 keyLength, uint8* out,
                                  uint16* blobLength) {
    if (data == nullptr || dataLength <= 0 || out == nullptr || blobLength == nullptr) return ATB_BAD_ARGUMENT;
    if (key != nullptr && keyLength < 0) return ATB_BAD_ARGUMENT;
    toolkit::Rc2Schedule schedule;
    toolkit::WipeOnExit wipeSchedule(schedule);
    int16 status = scheduleFor(key, keyLength, schedule);
    if (status != ATB_OK) return status;

    const std::size_t n = static_cast<std::size_t>(dataLength);
    // The padding is at least one byte, so decryption finds a count just before the check. 10 data
    // bytes give u = 1 and total = 16; 3 give u = 8 and total = 16 too.
    const std::size_t u = 8 - (n + kCheckBytes) % 8;  // 1 to 8
    const std::size_t total = n + u + kCheckBytes;
    uint8* stream = out + kEncryptedHeader;
    // The data may overlap out or even start at it, hence memmove. The head is written last, as it
    // would overwrite data still lying in the first 12 bytes.
    std::memmove(stream, data, n);
    std::memset(stream + n, static_cast<int>(u), u);
    uint8 check[kCheckBytes] = {};
    keyblob::macUpdate(check, {stream, n + u});
    std::memcpy(stream + n + u, check, kCheckBytes);
    toolkit::secureWipe(check, sizeof check);
    uint8 iv[8] = {};
    toolkit::rc2CbcEncrypt(schedule, iv, stream, stream, total);

    putHead(out, kEncryptedKind);
    out[6] = kSecretKeyAlgorithm;
    out[7] = 0;
    // Both lengths fit 16 bits: the longest input, 32767 bytes, makes total 32776. Decryption
    // works from total and the padding and does not read the length at offset 10.
    put16(out + 8, static_cast<uint16>(total));
    put16(out + 10, static_cast<uint16>(n));
    *blobLength = static_cast<uint16>(total + kEncryptedHeader);
    return ATB_OK;
}

extern "C" int16 ATBDECRYPTWITHSK(const uint8* blob, const uint8* key, int16 keyLength, uint8* out,
                                  uint16* plainLength) {
    if (blob == nullptr || out == nullptr || plainLength == nullptr) return ATB_BAD_ARGUMENT;
    *plainLength = 0;
    if (blob[0] > 1) return ATB_BAD_VERSION;
    if (blob[4] != kEncryptedKind || blob[6] != kSecretKeyAlgorithm) return ATB_WRONG_KIND;
    if (key != nullptr && keyLength < 0) return ATB_BAD_ARGUMENT;
    // The whole stream, padding and check included, is decrypted into out, so out needs room for
    // total bytes and not just for the plaintext.
    const std::size_t total = get16(blob + 8);
    if (total % 8 != 0) return ATBMAPBSAFESTATUS(TK_BAD_INPUT_LENGTH);
    // Zero passes the test for a multiple of 8 and is caught here. What remains is at least 8, so
    // the index total - 6 below is valid.
    if (total < kCheckBytes) return ATBMAPBSAFESTATUS(TK_BAD_DATA);

    toolkit::Rc2Schedule schedule;
    toolkit::WipeOnExit wipeSchedule(schedule);
    int16 status = scheduleFor(key, keyLength, schedule);
    if (status != ATB_OK) return status;
    uint8 iv[8] = {};
    toolkit::rc2CbcDecrypt(schedule, iv, blob + kEncryptedHeader, out, total);

    // Nothing unchecked stays behind: a stream that fails its checks is wiped.
    uint8 check[kCheckBytes] = {};
    keyblob::macUpdate(check, {out, total - kCheckBytes});
    const bool checkOk = std::memcmp(check, out + total - kCheckBytes, kCheckBytes) == 0;
    toolkit::secureWipe(check, sizeof check);
    // With total 16 the count is out[10], and a 1 there leaves 16 - 5 - 1 = 10 bytes of plaintext.
    const std::size_t u = out[total - kCheckBytes - 1];
    if (!checkOk || u > total - kCheckBytes) {
        toolkit::secureWipe(out, total);
        // Both statuses map to ATB_BAD_DATA, so the caller sees one error for either failure.
        return ATBMAPBSAFESTATUS(checkOk ? TK_BAD_PADDING : TK_BAD_DATA);
    }
    const std::size_t plain = total - kCheckBytes - u;
    toolkit::secureWipe(out + plain, total - plain);
    *plainLength = static_cast<uint16>(plain);
    return ATB_OK;
}
