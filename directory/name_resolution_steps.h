// The inner steps of name resolution, shared by the answer kinds and the referral walk.
#pragma once

#include "directory/pending_interfaces.h"
#include "ds_requests.h"

namespace nwds {

// The reply data of a resolution: from the cursor up to data + curLength.
struct ReplyReader {
    uint8* cursor;
    uint8* limit;

    static ReplyReader of(DSBuffer* b) { return ReplyReader{b->cursor, b->data + b->curLength}; }
    int16 int32(uint32& v) { return WGetInt32(&cursor, limit, &v); }
    int16 skip32() {
        uint32 unused = 0;
        return int32(unused);
    }
};

// One address of a referral: padding to 4, type, length and bytes.
int16 readAddress(ReplyReader& r, NDSAddress& address);

// True for an address the IPX calls can take: type 0 and all 12 bytes present.
bool isIpx(const NDSAddress& address);

// Follows a referral list; the reader stands on the first referral, *entryId holds the reply's entry ID.
int16 ResolveReferrals(NWDSContextHandle context, uint32 flags, uint32 count, ReplyReader reader, uint16* connHandle,
                       const unicode* name, uint32* entryId);

// Asks one more server; only a local-entry answer is accepted.
int16 ResolveOnConnection(uint16 connHandle, uint32 flags, const unicode* name, uint32* entryId);

}  // namespace nwds
