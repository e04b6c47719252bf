// The fragment exchange: one directory message out and one back as NCP function 104 packets of at most
// 522 bytes, each described by at most five memory fragments, tied together by the server's handle.
#pragma once

#include <span>

#include "dstypes.h"

namespace nwds {

struct ExchangeResult {
    int16 code = 0;
    bool replied = false;  // at least one reply packet arrived and was accepted
    uint32 length = 0;     // the message length the reply packets' fragment sizes add up to
};

// Sends the request list and receives into the reply list. Fragment lengths use their low 16 bits.
ExchangeResult fragmentExchange(uint16 connHandle, std::span<const NDSFragment> request,
                                std::span<const NDSFragment> reply);

}  // namespace nwds
