// The upper-case and collating tables DOS hands out by far pointer (functions 6502h and 6506h).
#pragma once

#include <cstdint>

namespace platform::dos {

struct CodePageTables {
    uint16_t codePage;
    uint8_t upper[128];    // upper case of bytes 80h-FFh
    uint8_t collate[256];  // collating weight of every byte
};

// The tables of a code page, or null when DOS has none prepared for it.
const CodePageTables* findCodePageTables(uint16_t codePage);

}  // namespace platform::dos
