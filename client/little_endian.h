// Little-endian 16-bit fields, as directory messages, key blobs, login records and rule tables store them.
#pragma once

#include "dstypes.h"

namespace nwclient {

inline uint16 get16(const uint8* p) { return static_cast<uint16>(p[0] | p[1] << 8); }

inline void put16(uint8* p, uint16 v) {
    p[0] = static_cast<uint8>(v);
    p[1] = static_cast<uint8>(v >> 8);
}

}  // namespace nwclient
