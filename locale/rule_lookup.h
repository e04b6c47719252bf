// Lookups in the sub-tables of a loaded rule table. Every read is checked against the body's length,
// so a table whose offsets, list lengths or tree depth lie never leads a lookup outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dstypes.h"
#include "locale/rule_table_format.h"

namespace dslocale {

struct Body {
    const uint8* bytes;
    uint32 length;

    bool has(uint32 offset, uint32 n) const { return offset <= length && n <= length - offset; }
    uint16 word(uint32 offset) const { return static_cast<uint16>(bytes[offset] | bytes[offset + 1] << 8); }
};

// A sub-table decoded once per conversion; unusable ones never yield.
struct SubTable {
    bool usable = false;
    bool tree = false;
    uint8 source = 0;
    uint8 target = 0;
    bool swapped = false;  // the byte-order flag
    uint8 keySize = 0;     // bytes: 1, 2, or 4 for a pair
    uint8 resultSize = 0;  // bytes: 1, 2, or 4 for two characters
    // Index tree
    uint8 levels = 0;
    uint8 widths[kMaxLevels] = {};
    uint32 shifts[kMaxLevels] = {};  // of each level's field in the key
    uint32 masks[kMaxLevels] = {};
    uint32 nodeArea = 0;
    bool direct = false;  // every lookup of this shallow tree stays in the body: no checks
    // Sorted list
    int16 count = 0;
    uint32 keys = 0;
    uint32 results = 0;
    // Rank index from the block's tail (rule_index.h), or none
    const uint8* rankGroups = nullptr;
    uint32 rankLowest = 0;
    uint32 rankGroupCount = 0;
};

SubTable decodeSubTable(const Body& body, uint8 kind, uint16 offset);

// The body offset of the result for key, or 0 when the tree holds no leaf for it. The common depths
// are spelled out; the checks stay on every read.
inline uint32 treeFind(const Body& body, const SubTable& s, uint32 key) {
    const uint32 area = s.nodeArea;
    uint32 node = 0;
    int level = 0;
    switch (s.levels) {
    case 1: break;
    case 2: {
        uint32 at = area + 2 * ((key >> s.shifts[0]) & s.masks[0]);
        if (!body.has(at, 2)) return 0;
        node = body.word(at);
        level = 1;
        break;
    }
    default:
        for (; level + 1 < s.levels; ++level) {
            uint32 at = area + 2 * node + 2 * ((key >> s.shifts[level]) & s.masks[level]);
            if (!body.has(at, 2)) return 0;
            node = body.word(at);
        }
        break;
    }
    uint32 at = area + 2 * node + s.resultSize * ((key >> s.shifts[level]) & s.masks[level]);
    return body.has(at, s.resultSize) ? at : 0;
}

// Proves once that no key leads a lookup of this tree outside the body, so that the lookups of a
// long text need not check each read.
void proveDirect(const Body& body, SubTable& s);

// treeFind for a tree proven direct.
inline uint32 directFind(const Body& body, const SubTable& s, uint32 key) {
    uint32 node = 0;
    int level = 0;
    for (; level + 1 < s.levels; ++level)
        node = body.word(s.nodeArea + 2 * node + 2 * ((key >> s.shifts[level]) & s.masks[level]));
    return s.nodeArea + 2 * node + s.resultSize * ((key >> s.shifts[level]) & s.masks[level]);
}

// The index of key in the list, or -1.
int32 listFind(const Body& body, const SubTable& s, uint32 key);

// Counted in place: the target need not have a population-count instruction.
inline uint32 bitsSet(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32>((v * 0x0101010101010101ull) >> 56);
}

// The index data of one group of 64 keys: entries before it, and which of its keys are in the list.
inline constexpr uint32 kRankGroupBytes = 10;

// listFind over a list of two-byte keys. With a rank index the key's bit gives its presence and the
// set bits below it its place; the place is confirmed against the list itself, so a lookup reads
// only inside the list and answers as the plain search does even if the index were damaged.
inline int32 wordListFind(const Body& body, const SubTable& s, uint32 key) {
    if (s.rankGroups == nullptr) return listFind(body, s, key);
    const uint32 offset = key - s.rankLowest;
    const uint32 group = offset >> 6;
    if (key < s.rankLowest || group >= s.rankGroupCount) return -1;
    const uint8* g = s.rankGroups + kRankGroupBytes * group;
    uint16 before;
    uint64_t bits;
    std::memcpy(&before, g, sizeof before);
    std::memcpy(&bits, g + 2, sizeof bits);
    const uint32 bit = offset & 63;
    if ((bits >> bit & 1) == 0) return -1;
    const uint32 index = before + bitsSet(bits & ((uint64_t{1} << bit) - 1));
    if (index < static_cast<uint32>(s.count) && body.word(s.keys + 2 * index) == key) return static_cast<int32>(index);
    return listFind(body, s, key);
}

}  // namespace dslocale
