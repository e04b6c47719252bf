// The cursor encoders: the only way into and out of a directory message. Little-endian, nothing aligned
// unless asked; every read checks the room between cursor and limit first.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client/little_endian.h"
#include "directory/unicode_size.h"
#include "dscodes.h"
#include "ds_requests.h"

namespace {

constexpr std::size_t kInt32Size = 4;
constexpr std::uintptr_t kAlignMask = 3;

std::size_t room(const uint8* cursor, const uint8* limit) {
    return limit > cursor ? static_cast<std::size_t>(limit - cursor) : 0;
}

using nwclient::get32;
using nwclient::put32;

std::size_t alignGap(const uint8* cursor) {
    return (kAlignMask + 1 - (reinterpret_cast<std::uintptr_t>(cursor) & kAlignMask)) & kAlignMask;
}

}  // namespace

extern "C" {

int16 WPutBoolean(uint8** cursor, uint8* limit, uint8 value) { return WPutInt8(cursor, limit, value != 0 ? 1 : 0); }

int16 WPutInt8(uint8** cursor, uint8* limit, uint8 value) {
    if (room(*cursor, limit) < 1) return DSE_NO_ROOM;
    **cursor = value;
    *cursor += 1;
    return NW_SUCCESS;
}

int16 WPutInt32(uint8** cursor, uint8* limit, uint32 value) {
    if (room(*cursor, limit) < kInt32Size) return DSE_NO_ROOM;
    put32(*cursor, value);
    *cursor += kInt32Size;
    return NW_SUCCESS;
}

int16 WGetInt32(uint8** cursor, uint8* limit, uint32* value) {
    if (room(*cursor, limit) < kInt32Size) return DSE_NO_DATA;
    *value = get32(*cursor);
    *cursor += kInt32Size;
    return NW_SUCCESS;
}

// Room for 4 is asked even when no byte is skipped.
int16 WPutAlign32(uint8** cursor, uint8* limit) {
    if (room(*cursor, limit) < kInt32Size) return DSE_NO_ROOM;
    std::size_t gap = alignGap(*cursor);
    std::memset(*cursor, 0, gap);
    *cursor += gap;
    return NW_SUCCESS;
}

int16 WGetAlign32(uint8** cursor, uint8* limit) {
    if (room(*cursor, limit) < kInt32Size) return DSE_NO_DATA;
    *cursor += alignGap(*cursor);
    return NW_SUCCESS;
}

int16 WPutData(uint8** cursor, uint8* limit, uint32 length, const void* data) {
    if (int16 rc = WPutInt32(cursor, limit, length); rc != NW_SUCCESS) return rc;
    if (room(*cursor, limit) < length) return DSE_NO_ROOM;
    if (length != 0) std::memcpy(*cursor, data, length);
    *cursor += length;
    return NW_SUCCESS;
}

int16 WGetData(uint8** cursor, uint8* limit, uint32* length, uint8** data) {
    if (int16 rc = WGetInt32(cursor, limit, length); rc != NW_SUCCESS) return rc;
    if (room(*cursor, limit) < *length) return DSE_NO_DATA;
    *data = *cursor;
    *cursor += *length;
    return NW_SUCCESS;
}

int16 WPutString(uint8** cursor, uint8* limit, const unicode* string) {
    return WPutData(cursor, limit, static_cast<uint32>(nwds::unicodeSize(string)), string);
}

int16 WGetString(uint8** cursor, uint8* limit, unicode** string) {
    // The caller may look at the string even on failure; it points at the length field then.
    *string = reinterpret_cast<unicode*>(*cursor);
    uint32 length = 0;
    if (int16 rc = WGetInt32(cursor, limit, &length); rc != NW_SUCCESS) return rc;
    if (length == 0) return NW_SUCCESS;  // the four zero bytes just read are the empty string
    // An odd length cannot end in a whole zero code unit; reading it would go past its bytes.
    if (room(*cursor, limit) < length || length % sizeof(unicode) != 0 || (*cursor)[length - 1] != 0 ||
        (*cursor)[length - 2] != 0)
        return DSE_NO_DATA;
    *string = reinterpret_cast<unicode*>(*cursor);
    *cursor += length;
    return NW_SUCCESS;
}

}  // extern "C"
