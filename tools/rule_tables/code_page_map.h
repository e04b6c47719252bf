// What a code page holds, read from the C library's iconv: every local character and its Unicode
// value, and every Unicode character that the code page can write, with the bytes it writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace rule_tables {

struct CodePageMap {
    std::string charset;
    bool doubleByte = false;
    std::map<uint16_t, uint16_t> toUnicode;    // local code (lead << 8 | trail for two bytes) -> Unicode
    std::map<uint16_t, uint16_t> fromUnicode;  // Unicode -> local code, likewise
};

// The iconv charset of a DOS code page, or nothing when iconv has none.
std::optional<std::string> charsetOf(int codePage);

// Reads the whole map; nothing when iconv cannot open the charset.
std::optional<CodePageMap> readCodePage(int codePage);

// Inclusion order when a table cannot hold everything: 0 single bytes, 1 the code page's base
// standard, 2 its extensions, 3 private-use characters.
int priorityOf(int codePage, uint16_t localCode, uint16_t unicodeValue);

}  // namespace rule_tables
