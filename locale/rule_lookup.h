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
    uint32 nodeArea = 0;
    // Sorted list
    int16 count = 0;
    uint32 keys = 0;
    uint32 results = 0;
};

SubTable decodeSubTable(const Body& body, uint8 kind, uint16 offset);

// The body offset of the result for key, or 0 when the tree holds no leaf for it.
inline uint32 treeFind(const Body& body, const SubTable& s, uint32 key) {
    uint32 fields[kMaxLevels];
    if (s.keySize == 1 && s.levels == 1) {
        fields[0] = key & 0xFF;
    } else {
        for (int level = s.levels - 1; level >= 0; --level) {
            uint8 w = s.widths[level];
            fields[level] = w >= 16 ? key : key & ((1u << w) - 1);
            key = w >= 16 ? 0 : key >> w;
        }
    }
    uint32 node = 0;
    for (int level = 0; level + 1 < s.levels; ++level) {
        uint32 at = s.nodeArea + 2 * node + 2 * fields[level];
        if (!body.has(at, 2)) return 0;
        node = body.word(at);
    }
    uint32 at = s.nodeArea + 2 * node + s.resultSize * fields[s.levels - 1];
    return body.has(at, s.resultSize) ? at : 0;
}

// The index of key in the list, or -1.
int32 listFind(const Body& body, const SubTable& s, uint32 key);

}  // namespace dslocale
