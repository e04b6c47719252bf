// Sizes of the toolbox data blobs, the key container lookup, the allocation sizes of the encryptions,
// and the mapping of toolkit statuses.
#include "auth/primitives/toolbox_blob.h"

#include "ds_auth.h"

namespace primitives {
namespace {

constexpr uint8 kMaxMajorVersion = 1;
constexpr uint16 kRsaBlockPayload760 = 86;  // (760 - 1) / 8 - 8
constexpr uint16 kRsaBlockOutput760 = 95;   // (760 + 7) / 8

inline uint32 even(uint32 v) { return (v + 1) & ~1u; }

}  // namespace

void putHead(uint8* blob, uint8 kind) {
    blob[0] = 1;
    blob[1] = 0;
    blob[2] = 0;
    blob[3] = 0;
    blob[4] = kind;
    blob[5] = 0;
}

// Goes over the kind twice: the first switch finds how many header bytes the size formula reads,
// the second reads them once available is known to cover them. The result may exceed available, so
// a caller still has to compare the two.
uint16 opaqueSize(const uint8* blob, std::size_t available) {
    if (blob == nullptr || available < 6 || blob[0] > kMaxMajorVersion) return 0;
    // Widened to 32 bits so that the sums cannot wrap: a kind 8 count of 65535 gives 131082, which
    // the last line turns into 0.
    auto U = [blob](std::size_t at) { return static_cast<uint32>(get16(blob + at)); };
    std::size_t need = 0;
    uint32 size = 0;
    switch (blob[4]) {
        case 1: need = 10; break;
        case 2: need = 8; break;
        case 3: need = 10; break;
        case 4: need = kContainerHeader; break;
        case 5: need = 10; break;
        case 6: need = 22; break;
        case 7: need = 8; break;
        case 8: need = 12; break;
        case 9: need = 10; break;
        default: return 0;
    }
    if (available < need) return 0;
    switch (blob[4]) {
        case 1: size = U(8) + 12; break;
        case 2: size = U(6) + 8; break;
        case 3: size = U(8) + 10; break;
        // The first four items are padded to even lengths, the fifth is not: lengths 5, 0, 0, 0
        // and 3 give 6 + 3 + 26 = 35.
        case 4: size = even(U(16)) + even(U(18)) + even(U(20)) + even(U(22)) + U(24) + 26; break;
        case 5: size = U(8) + 10; break;
        case 6: size = even(U(18)) + U(20) + 22; break;
        case 7: size = U(6) + 8; break;
        case 8: size = U(10) * 2 + 12; break;
        case 9: size = U(8) + 12; break;
    }
    return size > 0xFFFF ? 0 : static_cast<uint16>(size);
}

}  // namespace primitives

using namespace primitives;

// No bound is passed, so the caller must know that the header is readable.
extern "C" uint16 ATBGETOPAQUESIZE(const uint8* blob) { return opaqueSize(blob, kUnbounded); }

extern "C" int16 ATBFINDITEMINPBK(const uint8* container, int16 item, uint16* offset, uint16* length) {
    if (container == nullptr || offset == nullptr || length == nullptr) return ATB_BAD_ARGUMENT;
    if (container[0] > 1) return ATB_BAD_VERSION;
    if (container[4] != kKeyContainerKind) return ATB_WRONG_KIND;
    switch (item) {
        case 1:
            *offset = 0;
            *length = ATBGETOPAQUESIZE(container);
            return ATB_OK;
        // Item 2 is the version, handed back as a number in length: 1.0 gives 256.
        case 2:
            *offset = 0;
            *length = static_cast<uint16>(container[0] * 256 + container[1]);
            return ATB_OK;
        case 3: case 4: case 5: case 6: case 7: {
            // Items 3 to 7 use slots 0 to 4, with offsets from byte 6 and lengths from byte 16:
            // item 5 reads at 10 and 20.
            const int k = item - 3;
            const uint16 itemLength = get16(container + 16 + 2 * k);
            // Formed wide: an offset that 16 bits would wrap points back into the header.
            const std::size_t at = kContainerHeader + get16(container + 6 + 2 * k);
            if (itemLength != 0 && at > 0xFFFF) return ATB_BAD_DATA;
            *length = itemLength;
            *offset = itemLength == 0 ? 0 : static_cast<uint16>(at);
            return ATB_OK;
        }
        default:
            return ATB_BAD_ARGUMENT;
    }
}

extern "C" uint16 ATBGETSKENCRYPTSIZE(int16 dataLength) {
    if (dataLength <= 0) return 0;
    // An upper bound for ATBENCRYPTWITHSK, not the exact size: 10 bytes give (2 + 3) * 8 + 12 =
    // 52, while the blob takes 28.
    return static_cast<uint16>(((dataLength + 7) / 8 + 3) * 8 + 12);
}

// Gives room for the whole stream that ATBDECRYPTWITHSK writes, not the plaintext length: a cipher
// length of 16 gives 32.
extern "C" uint16 ATBGETSKDECRYPTSIZE(const uint8* blob) {
    if (blob == nullptr || blob[0] >= 2 || blob[4] != kEncryptedKind || blob[6] != kSecretKeyAlgorithm) return 0;
    // A cipher length near 64 KiB would wrap the 16-bit size: no block holds such a plaintext.
    const uint32 size = (static_cast<uint32>(get16(blob + 8)) + 7) / 8 * 8 + 16;
    return size > 0xFFFF ? 0 : static_cast<uint16>(size);
}

extern "C" uint16 ATBGETPBKENCRYPTSIZE(int16 dataLength) {
    if (dataLength <= 0) return 0;
    // 100 bytes need two blocks of 86; with three spare ones that is 5 * 95 + 12 = 487.
    return static_cast<uint16>(((dataLength + kRsaBlockPayload760 - 1) / kRsaBlockPayload760 + 3) *
                                   kRsaBlockOutput760 + 12);
}

extern "C" int16 ATBMAPBSAFESTATUS(int16 toolkitStatus) {
    switch (toolkitStatus) {
        case TK_OK: return ATB_OK;
        case TK_NO_MEMORY: return ATB_NO_MEMORY;
        case TK_BAD_KEY_FORMAT:
        case TK_BAD_INPUT_LENGTH:
        case TK_BAD_DATA:
        case TK_BAD_PADDING: return ATB_BAD_DATA;
        // A status not listed becomes a toolkit failure, so a new TK code that means bad input
        // needs its own case.
        default: return ATB_TOOLKIT_FAILURE;
    }
}
