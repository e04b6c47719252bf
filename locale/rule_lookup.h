// Lookups in the sub-tables of a loaded rule table. Every read is checked against the body's length,
// so a table whose offsets, list lengths or tree depth lie never leads a lookup outside it.
#pragma once

#include <cstddef>
#include <cstdint>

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
    // Bucket index from the block's tail (rule_index.h), or none
    const uint8* bucketStarts = nullptr;
    uint32 bucketLowest = 0;
    uint32 bucketLast = 0;
    uint8 bucketShift = 0;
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

// listFind over a list of two-byte keys; with a bucket index only the key's bucket is searched.
// A bucket's bounds are kept within the list, so even a damaged index reads nothing past it.
inline int32 wordListFind(const Body& body, const SubTable& s, uint32 key) {
    if (s.bucketStarts == nullptr) return listFind(body, s, key);
    uint32 b = (key - s.bucketLowest) >> s.bucketShift;
    if (key < s.bucketLowest || b > s.bucketLast) return -1;
    const uint8* at = s.bucketStarts + 2 * b;
    uint32 lo = static_cast<uint32>(at[0] | at[1] << 8);
    uint32 hi = static_cast<uint32>(at[2] | at[3] << 8);
    const uint32 m = static_cast<uint32>(s.count);
    if (hi > m) hi = m;
    while (lo < hi) {
        uint32 mid = (lo + hi) / 2;
        uint32 k = body.word(s.keys + 2 * mid);
        if (k == key) return static_cast<int32>(mid);
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    return -1;
}

}  // namespace dslocale
