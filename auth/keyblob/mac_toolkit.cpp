// The toolkit's entry points to the check value and the key folding, with its status codes.
#include "auth/keyblob/mac.h"
#include "auth/toolkit/error_record.h"
#include "ds_auth.h"

// Starts a check value. The ring must be zeroed here before the first ATB023, which only updates
// what it finds.
extern "C" int16 ATB022(uint8* accumulator, uint16 n) {
    if (n < 2) return toolkit::fail(TK_BAD_DATA, 1, "MAC");
    if (accumulator == nullptr) return toolkit::fail(TK_FAILURE, 2, "MAC");
    for (uint16 i = 0; i < n; ++i) accumulator[i] = 0;
    return TK_OK;
}

// May be called repeatedly to feed data in pieces. Null data is accepted only with a length of 0.
extern "C" int16 ATB023(uint8* accumulator, uint16 n, const uint8* data, uint32 length) {
    if (n < 2) return toolkit::fail(TK_BAD_DATA, 1, "MAC");
    if (accumulator == nullptr || (data == nullptr && length != 0)) return toolkit::fail(TK_FAILURE, 2, "MAC");
    keyblob::macUpdate({accumulator, n}, {data, length});
    return TK_OK;
}

// Folds a key of any length into 8 bytes, and out8 must have room for them. A null key counts as
// an empty one.
extern "C" void FoldKey(const uint8* key, uint16 length, uint8* out8) {
    for (int i = 0; i < 8; ++i) out8[i] = 0;
    if (key == nullptr) length = 0;
    keyblob::macRepeat({out8, 8}, {key, length}, 10);
}
