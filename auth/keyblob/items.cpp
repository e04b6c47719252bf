// Walking the tagged items of a key blob. The walk only ever yields an item whose header and value lie
// inside the item area (before the 8-byte trailer), so every reader built on it stays inside the blob.
#include <cstddef>

#include "client/little_endian.h"
#include "ds_auth.h"

namespace {

constexpr std::size_t kTrailer = 8;
// An item starts with two tag characters and a 16-bit little-endian length of its value.
constexpr std::size_t kItemHeader = 4;

using nwclient::get16;

// The item at this offset, or null when it does not fit in the item area.
const uint8* itemAt(const uint8* blob, uint16 length, std::size_t offset) {
    // A blob of 8 bytes or less has no item area, and the subtraction below would wrap.
    if (blob == nullptr || length <= kTrailer) return nullptr;
    const std::size_t area = length - kTrailer;
    // The header must fit before its length is read. In a 60-byte blob the area is 52 bytes: at
    // offset 40 an item with an 8-byte value ends at 40 + 4 + 8 = 52 and fits, while a 9-byte
    // value does not.
    if (offset + kItemHeader > area) return nullptr;
    if (offset + kItemHeader + get16(blob + offset + 2) > area) return nullptr;
    return blob + offset;
}

}  // namespace

extern "C" {

const uint8* F_FIRSTITEM(const uint8* blob, uint16 length) { return itemAt(blob, length, 0); }

// The item must come from this walk over the same blob, because its length is read before anything
// else about it is checked. An empty value still moves the walk on by 4 bytes, so the walk ends.
const uint8* F_NEXTITEM(const uint8* blob, uint16 length, const uint8* item) {
    if (blob == nullptr || item == nullptr || item < blob) return nullptr;
    const std::size_t offset = static_cast<std::size_t>(item - blob);
    if (offset >= length) return nullptr;
    return itemAt(blob, length, offset + kItemHeader + get16(item + 2));
}

int16 F_SAMEITEM(const char* tag, const uint8* item) {
    if (tag == nullptr || item == nullptr) return 0;
    return static_cast<uint8>(tag[0]) == item[0] && static_cast<uint8>(tag[1]) == item[1] ? 1 : 0;
}

// The first item with the tag wins; a later duplicate is not seen.
const uint8* F_FINDITEM(const uint8* blob, uint16 length, const char* tag) {
    for (const uint8* item = F_FIRSTITEM(blob, length); item != nullptr; item = F_NEXTITEM(blob, length, item)) {
        if (F_SAMEITEM(tag, item)) return item;
    }
    return nullptr;
}

uint16 F_ITEMLENGTH(const uint8* item) { return item == nullptr ? 0 : get16(item + 2); }

const uint8* F_ITEMVAL(const uint8* item) { return item == nullptr ? nullptr : item + kItemHeader; }

// Returns 0 on success and 1 on failure. The outputs are cleared first, so a failure leaves a zero
// length and a zeroed buffer. A null buffer asks for the length alone.
int16 F_GET_ITEM(const uint8* blob, uint16 length, const char* tag, uint16* outLength, uint8* buffer,
                 uint16 bufferSize) {
    if (outLength != nullptr) *outLength = 0;
    if (buffer != nullptr) {
        for (uint16 i = 0; i < bufferSize; ++i) buffer[i] = 0;
    }
    const uint8* item = F_FINDITEM(blob, length, tag);
    if (item == nullptr) return 1;
    const uint16 n = F_ITEMLENGTH(item);
    if (buffer != nullptr) {
        // A value that is too long is refused, not cut short.
        if (n > bufferSize) return 1;
        const uint8* value = F_ITEMVAL(item);
        for (uint16 i = 0; i < n; ++i) buffer[i] = value[i];
    }
    if (outLength != nullptr) *outLength = n;
    return 0;
}

int16 F_GET_WORD_ITEM(const uint8* blob, uint16 length, const char* tag, uint16* out) {
    if (out != nullptr) *out = 0;
    const uint8* item = F_FINDITEM(blob, length, tag);
    // The value must be exactly 2 bytes long; the bytes 00 02 read as 512.
    if (item == nullptr || F_ITEMLENGTH(item) != 2) return 1;
    if (out != nullptr) *out = get16(F_ITEMVAL(item));
    return 0;
}

// An even byte sets its whole word and an odd byte fills the upper half, so the words need no
// clearing first. The hex bytes 34 12 56 become 1234 and 0056.
void CPYBTOW(const uint8* bytes, uint16* words, uint16 byteCount) {
    for (uint16 i = 0; i < byteCount; ++i) {
        if (i % 2 == 0) {
            words[i / 2] = bytes[i];
        } else {
            words[i / 2] = static_cast<uint16>(words[i / 2] | bytes[i] << 8);
        }
    }
}

int16 F_GET_ITEM_WORDS(const uint8* blob, uint16 length, const char* tag, uint16* outLength, uint16* words,
                       uint16 sizeInBytes) {
    // An odd size is rounded down to whole words, so 51 counts as 50 and the last half word is
    // never touched.
    const uint16 capacity = static_cast<uint16>(sizeInBytes / 2 * 2);
    if (outLength != nullptr) *outLength = 0;
    if (words != nullptr) {
        // Clearing all words gives a number shorter than the array zeros in its upper words, which
        // loadNumber's callers count on.
        for (uint16 i = 0; i < capacity / 2; ++i) words[i] = 0;
    }
    const uint8* item = F_FINDITEM(blob, length, tag);
    if (item == nullptr) return 1;
    const uint16 n = F_ITEMLENGTH(item);
    if (words != nullptr) {
        if (n > capacity) return 1;
        CPYBTOW(F_ITEMVAL(item), words, n);
    }
    if (outLength != nullptr) *outLength = n;
    return 0;
}

}  // extern "C"
