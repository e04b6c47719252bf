// The AP layer: each call sizes its output, allocates it, runs one toolbox function and turns the
// status into a completion code. A failed call leaves nothing allocated and its out pointer null.
#include <cstring>

#include "auth/primitives/random.h"
#include "auth/primitives/toolbox_blob.h"
#include "auth/toolkit/wipe.h"
#include "dscodes.h"
#include "ds_auth.h"

namespace {

using namespace primitives;

constexpr int16 kCertificateKeyItem = 5;
// Length of the one-time key made for each envelope.
constexpr int16 kEnvelopeKeyBytes = 28;

// Only a lack of memory keeps a code of its own; callers cannot tell the other toolbox failures
// apart.
int16 completionFor(int16 status) { return status == ATB_NO_MEMORY ? DSE_AUTH_NO_MEMORY : DSE_AUTH_PRIMITIVE; }

}  // namespace

extern "C" {

void* APmalloc(uint16 size) { return farmalloc(size); }

void APfree(void* block) { farfree(block); }

void APWipe(void* buffer, uint16 length) { toolkit::secureWipe(buffer, length); }

// The length is the caller's word for how much to wipe, and must not exceed the allocation.
void APfreeSecret(void* block, uint16 length) {
    if (block == nullptr) return;
    toolkit::secureWipe(block, length);
    farfree(block);
}

uint16 APDataSize(const uint8* blob) { return ATBGETOPAQUESIZE(blob); }

// A blob that claims 40 bytes when 32 are available is refused, as is one whose size comes out as
// 0.
int16 APValidateData(uint16 available, const uint8* blob) {
    const uint16 size = opaqueSize(blob, available);
    return size != 0 && size <= available ? NW_SUCCESS : DSE_BAD_AUTH_BLOB;
}

void APHashPassword(uint32 hashId, int16 length, const uint8* password, uint8* out16) {
    ATB311ENCRYPTPASSWORD(hashId, password, length, out16);
}

// Allocates nothing: the key returned lies inside the certificate and is valid only as long as
// that is.
int16 APGetPublicKeyFromCertificate(const uint8* certificate, const uint8** publicKey) {
    if (publicKey == nullptr) return DSE_AUTH_PRIMITIVE;
    *publicKey = nullptr;
    uint16 offset = 0;
    uint16 length = 0;
    if (ATBFINDITEMINPBK(certificate, kCertificateKeyItem, &offset, &length) != ATB_OK || length == 0)
        return DSE_AUTH_PRIMITIVE;
    // The key must lie after the header and inside the container and hold a whole RsaKeyBlob, so its
    // readers stay inside.
    const uint16 containerSize = ATBGETOPAQUESIZE(certificate);
    // The sum is taken in 32 bits: offset 65000 and length 1000 make 66000, which in 16 bits would
    // wrap to 464 and pass.
    if (containerSize == 0 || offset < kContainerHeader || static_cast<uint32>(offset) + length > containerSize)
        return DSE_AUTH_PRIMITIVE;
    // Measured against the item's own length, so a key cannot run on into the items behind it.
    const uint16 keySize = opaqueSize(certificate + offset, length);
    if (keySize == 0 || keySize > length) return DSE_AUTH_PRIMITIVE;
    *publicKey = certificate + offset;
    return NW_SUCCESS;
}

// On success the caller owns the block in *out and has to free it.
int16 APEncryptWithSecretKey(int16 keyLength, const uint8* key, int16 dataLength, const uint8* data, uint8** out) {
    if (out == nullptr) return DSE_AUTH_PRIMITIVE;
    *out = nullptr;
    const uint16 size = ATBGETSKENCRYPTSIZE(dataLength);
    if (size == 0) return DSE_AUTH_PRIMITIVE;
    toolkit::SecretBlock blob(size);
    if (!blob.ok()) return DSE_AUTH_NO_MEMORY;
    uint16 length = 0;
    const int16 status = ATBENCRYPTWITHSK(data, dataLength, key, keyLength, blob.data(), &length);
    if (status != ATB_OK) return completionFor(status);
    *out = blob.release();
    return NW_SUCCESS;
}

int16 APDecryptWithSecretKey(int16 keyLength, const uint8* key, const uint8* blob, uint16* plainLength,
                             uint8** out) {
    if (out == nullptr) return DSE_AUTH_PRIMITIVE;
    *out = nullptr;
    if (plainLength != nullptr) *plainLength = 0;
    // The size comes from the blob alone, before the key is used; 0 ends the call with nothing
    // allocated.
    const uint16 size = ATBGETSKDECRYPTSIZE(blob);
    if (size == 0) return DSE_AUTH_PRIMITIVE;
    toolkit::SecretBlock plain(size);
    if (!plain.ok()) return DSE_AUTH_NO_MEMORY;
    const int16 status = ATBDECRYPTWITHSK(blob, key, keyLength, plain.data(), plainLength);
    if (status != ATB_OK) return completionFor(status);
    *out = plain.release();
    return NW_SUCCESS;
}

// Seals in two layers: a fresh random key encrypts the data, and the public key encrypts only that
// random key. So the data's length is not tied to the RSA block size. The envelope carries the key
// item first, then the data item.
int16 APEncryptWithPublicKey(const uint8* publicKey, int16 dataLength, const uint8* data, uint8** out) {
    if (out == nullptr) return DSE_AUTH_PRIMITIVE;
    *out = nullptr;
    uint8 secret[kEnvelopeKeyBytes];
    toolkit::WipeOnExit wipeSecret(secret);
    if (!generateRandom(secret)) return DSE_AUTH_PRIMITIVE;  // no unpredictable key: seal nothing

    const uint16 keyItemSize = ATBGETPBKENCRYPTSIZE(kEnvelopeKeyBytes);
    toolkit::SecretBlock keyItem(keyItemSize);
    if (!keyItem.ok()) return DSE_AUTH_NO_MEMORY;
    // The allocated size is a ceiling and the envelope takes the length really written. Under a
    // 1024-bit key, the 28 bytes, 86 of padding and 5 of check value fill one 119-byte chunk,
    // giving a single 128-byte block.
    uint16 keyItemLength = 0;
    int16 status = ATBENCRYPTWITHPBK(secret, kEnvelopeKeyBytes, publicKey, keyItem.data(), &keyItemLength);
    if (status != ATB_OK) return completionFor(status);

    const uint16 dataItemSize = ATBGETSKENCRYPTSIZE(dataLength);
    if (dataItemSize == 0) return DSE_AUTH_PRIMITIVE;
    toolkit::SecretBlock dataItem(dataItemSize);
    if (!dataItem.ok()) return DSE_AUTH_NO_MEMORY;
    uint16 dataItemLength = 0;
    status = ATBENCRYPTWITHSK(data, dataLength, secret, kEnvelopeKeyBytes, dataItem.data(), &dataItemLength);
    if (status != ATB_OK) return completionFor(status);

    const ATBEnvelopeItem items[2] = {{keyItem.data(), keyItemLength}, {dataItem.data(), dataItemLength}};
    // Each item costs a 4-byte header plus its data rounded up to 4, so 30 bytes take 36. A total
    // over 0xFFFF comes back as 0.
    const uint16 envelopeSize = ATBGETENVELOPESIZE(2, items);
    if (envelopeSize == 0) return DSE_AUTH_PRIMITIVE;
    toolkit::SecretBlock envelope(envelopeSize);
    if (!envelope.ok()) return DSE_AUTH_NO_MEMORY;
    uint16 written = 0;
    status = ATBMAKEENVELOPE(2, items, envelope.data(), &written);
    if (status != ATB_OK) return completionFor(status);
    *out = envelope.release();
    return NW_SUCCESS;
}

// Works in place, and applying the same pad again restores the buffer. A count of zero or less
// changes nothing.
void APXorData(int16 count, const uint8* pad, uint8* buffer) {
    if (pad == nullptr || buffer == nullptr) return;
    for (int16 i = 0; i < count; ++i) buffer[i] ^= pad[i];
}

}  // extern "C"
