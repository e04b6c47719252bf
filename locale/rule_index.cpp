#include "locale/rule_index.h"

#include <cstring>

#include "client/little_endian.h"
#include "locale/rule_lookup.h"
#include "locale/rule_table_format.h"

namespace dslocale {
namespace {

// Tail layout: one uint16 per indexed sub-table, the tail offset of its index or 0, and one more for
// the start map of a Unicode-to-local table; then the indexes and the map.
// A rank index: uint16 lowest key, uint16 number of groups, two spare bytes, then per group of 64 keys
// from the lowest on the entries before it (uint16) and a 64-bit set of its keys present, both in the
// host's order (the loader writes and reads them, the file never holds them).
constexpr std::size_t kDirectory = 2 * kIndexedSubTables + 2;
constexpr std::size_t kStartMapAt = 2 * kIndexedSubTables;
constexpr std::size_t kIndexHeader = 6;

constexpr int16 kIndexMinEntries = 32;  // a shorter list is searched in a few steps anyway

using nwclient::get16;
using nwclient::put16;

bool strictlyAscending(const Body& body, const SubTable& s) {
    for (int32 i = 1; i < s.count; ++i)
        if (body.word(s.keys + 2 * static_cast<uint32>(i)) <= body.word(s.keys + 2 * static_cast<uint32>(i - 1)))
            return false;
    return true;
}

// Writes the rank index of the list at tail + at within room bytes; the bytes it took, or 0.
std::size_t buildIndex(const Body& body, const SubTable& s, uint8* tail, std::size_t at, std::size_t room) {
    const uint32 m = static_cast<uint32>(s.count);
    const uint32 lowest = body.word(s.keys);
    const uint32 groups = ((body.word(s.keys + 2 * (m - 1)) - lowest) >> 6) + 1;
    const std::size_t size = kIndexHeader + kRankGroupBytes * groups;
    if (at + size > room) return 0;
    uint8* index = tail + at;
    put16(index, lowest);
    put16(index + 2, groups);
    uint8* first = index + kIndexHeader;
    uint32 entry = 0;
    for (uint32 g = 0; g < groups; ++g) {
        uint16 before = static_cast<uint16>(entry);
        uint64_t bits = 0;
        for (; entry < m; ++entry) {
            uint32 offset = body.word(s.keys + 2 * entry) - lowest;
            if (offset >> 6 != g) break;
            bits |= uint64_t{1} << (offset & 63);
        }
        std::memcpy(first + kRankGroupBytes * g, &before, sizeof before);
        std::memcpy(first + kRankGroupBytes * g + 2, &bits, sizeof bits);
    }
    return size;
}

uint32 characterOf(const SubTable& s, uint32 key) { return s.swapped ? ((key & 0xFF) << 8 | key >> 8) : key; }

void mark(uint8* map, uint32 c, int i) {
    uint8& first = map[c >> kStartBlockBits];
    if (first > i) first = static_cast<uint8>(i);
}

// Walks the tree as its lookups would, over every 16-bit key at most once: each non-zero result
// marks the blocks of the characters whose keys reach it. Fields of keys past 16 bits are never
// reached; bits above the widths' sum are ignored, so one result serves all keys that differ only there.
void markTree(const Body& body, const SubTable& s, uint32 node, int level, uint32 key, uint32 widthSum, int i,
              uint8* map) {
    const uint32 shift = s.shifts[level];
    const uint64_t entries = static_cast<uint64_t>(s.masks[level]) + 1;
    const uint64_t reachable = shift >= 16 ? 1 : ((0xFFFFu >> shift) + 1);
    const uint64_t limit = entries < reachable ? entries : reachable;
    const bool leaf = level + 1 == s.levels;
    for (uint32 j = 0; j < limit; ++j) {
        const uint32 k = key | j << shift;
        if (!leaf) {
            uint32 at = s.nodeArea + 2 * node + 2 * j;
            if (!body.has(at, 2)) return;  // so would the lookup stop, for this entry and all after it
            markTree(body, s, body.word(at), level + 1, k, widthSum, i, map);
            continue;
        }
        uint32 at = s.nodeArea + 2 * node + s.resultSize * j;
        if (!body.has(at, s.resultSize)) return;
        if ((s.resultSize == 1 ? body.bytes[at] : body.word(at)) == 0) continue;
        if (widthSum >= 16) mark(map, characterOf(s, k), i);
        else
            for (uint32 high = 0; (high << widthSum) <= 0xFFFF; ++high) mark(map, characterOf(s, k | high << widthSum), i);
    }
}

// For each block of characters, the first sub-table that yields for any of them: the ones before it
// need not be tried. Lists mark the blocks of their keys, trees those of their non-zero results.
void buildStartMap(const Body& body, const SubTable* subs, int count, uint8* map) {
    std::memset(map, static_cast<uint8>(count), kStartBlocks);
    for (int i = 0; i < count; ++i) {
        const SubTable& s = subs[i];
        if (!s.usable) continue;
        if (s.tree) {
            uint32 widthSum = 0;
            for (uint8 l = 0; l < s.levels; ++l) widthSum += s.widths[l];
            markTree(body, s, 0, 0, 0, widthSum, i, map);
            continue;
        }
        for (int32 e = 0; e < s.count; ++e) mark(map, characterOf(s, body.word(s.keys + 2 * static_cast<uint32>(e))), i);
    }
}

}  // namespace

// Three eighths of the body and a little: for a full-size body enough for the start map and the rank
// index of a list whose keys span the whole 16-bit range.
std::size_t indexRoom(std::size_t bodyLength) { return bodyLength * 3 / 8 + 256; }

void buildIndexes(const Body& body, uint8* tail, std::size_t room) {
    std::memset(tail, 0, room);
    if (room < kDirectory) return;
    const uint8 kind = body.bytes[kBodyKind];
    const int16 count = static_cast<int16>(body.word(kBodyCount));
    std::size_t at = kDirectory;
    SubTable subs[kIndexedSubTables];
    const int cached = count < kIndexedSubTables ? count : kIndexedSubTables;
    for (int i = 0; i < cached; ++i)
        subs[i] = decodeSubTable(body, kind, body.word(kBodyOffsets + 2 * static_cast<uint32>(i)));
    // The start map first: it saves more than finer buckets. Only worth it where a character may pass
    // several sub-tables before one yields.
    if (kind == kUnicodeToLocal && cached > 1 && at + kStartBlocks <= room) {
        buildStartMap(body, subs, cached, tail + at);
        put16(tail + kStartMapAt, static_cast<uint32>(at));
        at += kStartBlocks;
    }
    for (int i = 0; i < cached; ++i) {
        SubTable& s = subs[i];
        if (!s.usable || s.tree || s.keySize != 2 || s.count < kIndexMinEntries || !strictlyAscending(body, s))
            continue;
        std::size_t size = buildIndex(body, s, tail, at, room);
        if (size == 0) continue;
        put16(tail + 2 * i, static_cast<uint32>(at));
        at += size;
    }
}

const uint8* startMap(const uint8* tail, std::size_t room) {
    if (tail == nullptr || room < kDirectory) return nullptr;
    std::size_t at = get16(tail + kStartMapAt);
    return at >= kDirectory && at + kStartBlocks <= room ? tail + at : nullptr;
}

void attachIndex(const uint8* tail, std::size_t room, int i, SubTable& s) {
    if (tail == nullptr || room < kDirectory || i >= kIndexedSubTables) return;
    if (!s.usable || s.tree || s.keySize != 2) return;
    std::size_t at = get16(tail + 2 * i);
    if (at < kDirectory || at + kIndexHeader > room) return;
    const uint8* index = tail + at;
    uint32 groups = get16(index + 2);
    if (at + kIndexHeader + kRankGroupBytes * groups > room) return;
    s.rankLowest = get16(index);
    s.rankGroupCount = groups;
    s.rankGroups = index + kIndexHeader;
}

}  // namespace dslocale
