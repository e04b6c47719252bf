#include "locale/rule_lookup.h"

namespace dslocale {

SubTable decodeSubTable(const Body& body, uint8 kind, uint16 offset) {
    SubTable s;
    if (!body.has(offset, kSubData)) return s;
    s.source = body.bytes[offset + kSubSource];
    s.target = body.bytes[offset + kSubTarget];
    s.swapped = body.bytes[offset + kSubByteOrder] != 0;
    s.tree = body.bytes[offset + kSubMethod] == kMethodTree;
    switch (kind) {
    case kLocalToUnicode:
        s.keySize = s.source == 1 ? 1 : 2;
        s.resultSize = 2;
        break;
    case kUnicodeToLocal:
        s.keySize = 2;
        s.resultSize = s.target == 1 ? 1 : 2;
        break;
    case kCollation:
    case kMonocase:
        if (s.source == 2) {
            s.keySize = 2;
            s.resultSize = s.target == 2 ? 2 : 4;
        } else {
            s.keySize = 4;  // a pair is always a list, with one character as its result
            s.resultSize = 2;
            s.tree = false;
        }
        break;
    default: return s;
    }
    uint32 data = offset + kSubData;
    if (s.tree) {
        if (!body.has(data, 1)) return s;
        s.levels = body.bytes[data];
        uint8 limit = (s.keySize == 1 || s.resultSize == 1) ? kMaxLevelsNarrow : kMaxLevels;
        if (s.levels < 1 || s.levels > limit || !body.has(data + 1, s.levels)) return s;
        for (uint8 i = 0; i < s.levels; ++i) s.widths[i] = body.bytes[data + 1 + i];
        s.nodeArea = data + 1 + s.levels;
        // Fields from the last level to the first; bits above the widths' sum are ignored, and a
        // one-byte key in a one-level tree is the index itself.
        uint32 shift = 0;
        for (int level = s.levels - 1; level >= 0; --level) {
            uint8 w = s.widths[level];
            s.shifts[level] = shift < 32 ? shift : 31;
            s.masks[level] = shift >= 32 ? 0 : w >= 32 ? 0xFFFFFFFFu : (1u << w) - 1;
            shift += w;
        }
        if (s.keySize == 1 && s.levels == 1) {
            s.shifts[0] = 0;
            s.masks[0] = 0xFF;
        }
    } else {
        if (!body.has(data, 2)) return s;
        s.count = static_cast<int16>(body.word(data));
        if (s.count < 0) return s;
        uint32 m = static_cast<uint32>(s.count);
        s.keys = data + 2;
        s.results = s.keys + m * s.keySize;
        if (!body.has(s.keys, m * (s.keySize + s.resultSize))) return s;
    }
    s.usable = true;
    return s;
}

namespace {

constexpr uint8 kDirectLevels = 4;
constexpr uint64_t kDirectWork = 1 << 14;  // node entries a proof may look at

// Every node reachable from the one at word offset node, at this level, lies inside the body.
bool reachableInside(const Body& body, const SubTable& s, uint32 node, int level, uint64_t& work) {
    uint64_t entries = static_cast<uint64_t>(s.masks[level]) + 1;
    uint64_t start = s.nodeArea + 2ull * node;
    if (level + 1 == s.levels) return start + entries * s.resultSize <= body.length;
    if (start + 2 * entries > body.length || (work += entries) > kDirectWork) return false;
    for (uint32 i = 0; i < entries; ++i)
        if (!reachableInside(body, s, body.word(static_cast<uint32>(start) + 2 * i), level + 1, work)) return false;
    return true;
}

}  // namespace

void proveDirect(const Body& body, SubTable& s) {
    if (!s.usable || !s.tree || s.levels > kDirectLevels) return;
    for (uint8 l = 0; l + 1 < s.levels; ++l)
        if (s.masks[l] > 0xFF) return;
    uint64_t work = 0;
    s.direct = reachableInside(body, s, 0, 0, work);
}

namespace {

uint32 keyAt(const Body& body, const SubTable& s, int32 index) {
    uint32 at = s.keys + static_cast<uint32>(index) * s.keySize;
    switch (s.keySize) {
    case 1: return body.bytes[at];
    case 2: return body.word(at);
    default: return body.word(at) | static_cast<uint32>(body.word(at + 2)) << 16;
    }
}

// Pair keys order as signed 32-bit numbers, the others as unsigned.
bool below(const SubTable& s, uint32 a, uint32 b) {
    return s.keySize == 4 ? static_cast<int32>(a) < static_cast<int32>(b) : a < b;
}

}  // namespace

int32 listFind(const Body& body, const SubTable& s, uint32 key) {
    int32 lo = 0;
    int32 hi = static_cast<int32>(s.count) - 1;
    while (lo <= hi) {
        int32 mid = (lo + hi) / 2;
        uint32 k = keyAt(body, s, mid);
        if (k == key) return mid;
        if (below(s, k, key)) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

}  // namespace dslocale
