// Writes the sub-tables and bodies of the rule-table format: index trees where keys are dense,
// sorted lists where they are sparse, whichever layout makes the smaller body.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace rule_tables {

using Bytes = std::vector<uint8_t>;

struct Entry {
    uint32_t key;
    uint32_t value;  // a byte, a word, or two words (low word first)
};

struct SubTableKind {
    uint8_t source;     // source-unit byte
    uint8_t target;     // target-unit byte
    uint8_t byteOrder;  // byte-order flag
    unsigned keyBytes;  // 1 or 2
    unsigned valueBytes;  // 1, 2 or 4
};

// One or more sub-tables (a tree and a list) holding the entries: of the layouts at most slack bytes
// larger than the smallest, the one with the quickest lookup.
std::vector<Bytes> encodeEntries(const SubTableKind& kind, std::vector<Entry> entries, std::size_t slack = 0);

// Slack that buys speed where the body has room for it.
inline constexpr std::size_t kSpeedSlack = 12 * 1024;

// Body of the given kind: "Rule", kind, length, default character, sub-table offsets, sub-tables.
// Nothing when it would not stay below 32 KiB.
std::optional<Bytes> assembleBody(uint8_t kind, uint16_t defaultCharacter, const std::vector<Bytes>& subTables);

// The 128-byte file header followed by the body.
Bytes ruleFile(const Bytes& body);

inline constexpr std::size_t kBodyLimit = 32767;

}  // namespace rule_tables
