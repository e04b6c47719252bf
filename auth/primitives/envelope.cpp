// The envelope: a count and the items, each a length, two zero bytes and the data padded to 4.
#include <cstring>

#include "auth/primitives/toolbox_blob.h"
#include "ds_auth.h"

namespace {

using namespace primitives;

constexpr uint32 kItemHeader = 4;

inline uint32 itemData(const ATBEnvelopeItem& item) { return item.data == nullptr ? 0 : item.length; }
inline uint32 roundUp4(uint32 v) { return (v + 3) & ~3u; }

// The envelope size in 32 bits, so an item list too large for an envelope is seen as such.
uint32 envelopeSize(int16 count, const ATBEnvelopeItem* items) {
    uint32 size = kEnvelopeHeader;
    if (items == nullptr) return size;
    for (int16 i = 0; i < count; ++i) size += kItemHeader + roundUp4(itemData(items[i]));
    return size;
}

}  // namespace

extern "C" uint16 ATBGETENVELOPESIZE(int16 count, const ATBEnvelopeItem* items) {
    const uint32 size = envelopeSize(count, items);
    return size > 0xFFFF ? 0 : static_cast<uint16>(size);
}

extern "C" int16 ATBMAKEENVELOPE(int16 count, const ATBEnvelopeItem* items, uint8* out, uint16* size) {
    if (out == nullptr || size == nullptr) return ATB_BAD_ARGUMENT;
    const uint32 total = envelopeSize(count, items);
    if (total > 0xFFFF) return ATB_BAD_ARGUMENT;
    if (items == nullptr || count < 0) count = 0;
    putHead(out, kEnvelopeKind);
    put16(out + 6, static_cast<uint16>(count));
    put16(out + 8, static_cast<uint16>(total - kEnvelopeHeader));
    put16(out + 10, 0);
    uint8* p = out + kEnvelopeHeader;
    for (int16 i = 0; i < count; ++i) {
        const uint32 n = itemData(items[i]);
        put16(p, static_cast<uint16>(n));
        put16(p + 2, 0);
        if (n != 0) std::memcpy(p + kItemHeader, items[i].data, n);
        std::memset(p + kItemHeader + n, 0, roundUp4(n) - n);
        p += kItemHeader + roundUp4(n);
    }
    *size = static_cast<uint16>(total);
    return ATB_OK;
}
