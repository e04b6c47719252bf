// Rank indexes of the long sorted lists of a rule table, built by the loader in the tail of the
// table's own heap block. An index only narrows the range a list lookup searches: it is built from
// keys the loader has checked to lie inside the body and to ascend strictly, so a lookup through it
// finds exactly what the binary search over the whole list finds. Lists that are unsorted or hold a
// key twice get no index and are searched as before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dstypes.h"

namespace dslocale {

struct Body;
struct SubTable;

// Sub-tables past this many get no index (the conversions cache as many).
inline constexpr int kIndexedSubTables = 8;

// Room the loader sets aside behind a body of this length.
std::size_t indexRoom(std::size_t bodyLength);

// Fills the tail (room bytes) with the indexes of the body's lists; the tail is all zero when no
// list earns one. The body has passed the loader's checks.
void buildIndexes(const Body& body, uint8* tail, std::size_t room);

// A Unicode-to-local table may also get a start map: for each block of 2^kStartBlockBits characters,
// the first sub-table that yields for any of them (the count of cached sub-tables when none does).
inline constexpr uint32 kStartBlockBits = 5;
inline constexpr uint32 kStartBlocks = 0x10000 >> kStartBlockBits;

// The start map of the tail, or null.
const uint8* startMap(const uint8* tail, std::size_t room);

// The rank index of sub-table i, attached to its decoded form when the tail holds one for it.
void attachIndex(const uint8* tail, std::size_t room, int i, SubTable& s);

}  // namespace dslocale
