// The rule-table file: a 128-byte header and the body that a handle addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dstypes.h"

namespace dslocale {

inline constexpr char kRuleHeaderText[] = "NetWare Unicode Rule Table File, Version 1.00\r\n";
inline constexpr std::size_t kRuleHeaderTextLength = 47;
inline constexpr std::size_t kRuleHeaderSize = 128;
// A 16-bit word that closes the header: 126 + 2 = 128. It gives the size of the body that follows.
inline constexpr std::size_t kRuleHeaderLengthOffset = 126;
inline constexpr char kRuleMagic[4] = {'R', 'u', 'l', 'e'};

// Body offsets.
inline constexpr std::size_t kBodyKind = 4;
// From here the two-byte fields sit at odd offsets: length at 5, default at 7, count at 9, then
// the offset list from 11 with two bytes an entry. Don't read them through a uint16 pointer.
inline constexpr std::size_t kBodyLength = 5;
inline constexpr std::size_t kBodyDefault = 7;
inline constexpr std::size_t kBodyCount = 9;
inline constexpr std::size_t kBodyOffsets = 11;

enum RuleKind : uint8 {
    kLocalToUnicode = 1,
    kUnicodeToLocal = 2,
    kCollation = 3,
    kMonocase = 4,
    kUnusedKind = 5,
};

// Sub-table offsets.
inline constexpr std::size_t kSubSource = 0;
inline constexpr std::size_t kSubTarget = 1;
inline constexpr std::size_t kSubByteOrder = 2;
inline constexpr std::size_t kSubMethod = 3;
inline constexpr std::size_t kSubData = 4;
inline constexpr uint8 kMethodTree = 2;

inline constexpr uint8 kMaxLevelsNarrow = 8;  // one-byte keys or one-byte leaves
// SubTable sizes its per-level arrays by this, so a level count above 16 must be refused before
// they are filled.
inline constexpr uint8 kMaxLevels = 16;

static_assert(sizeof kRuleHeaderText - 1 == kRuleHeaderTextLength, "45 characters, CR, LF");

}  // namespace dslocale
