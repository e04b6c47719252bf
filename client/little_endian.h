// Little-endian 16- and 32-bit fields, as directory messages, key blobs, login records and rule tables
// store them.
#pragma once

#include "dstypes.h"

namespace nwclient {

inline uint16 get16(const uint8* p) { return static_cast<uint16>(p[0] | p[1] << 8); }

inline void put16(uint8* p, uint16 v) {
    p[0] = static_cast<uint8>(v);
    p[1] = static_cast<uint8>(v >> 8);
}

inline uint32 get32(const uint8* p) { return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24; }

inline void put32(uint8* p, uint32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8>(v >> (8 * i));
}

}  // namespace nwclient
