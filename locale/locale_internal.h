// What the locale files share among themselves: the DOS call helper and the live-table registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dstypes.h"

namespace dslocale {

// Issues interrupt 21h with the registers given; true when DOS left the carry clear.
bool dosCall(NWRegisterBlock& regs);

// A table the loader handed out and has not released: its body, the body's length and the size of the
// lookup index the loader built behind the body in the same block (rule_index.h; 0 when there is none).
struct LiveTable {
    const uint8* body = nullptr;  // null when the handle names no such table
    std::size_t length = 0;
    std::size_t indexRoom = 0;
};

// The table behind a handle; a stale or foreign handle is never read.
LiveTable liveTable(const void* handle);

// Tables are registered by the loader when they pass its checks, which hands out the handle returned
// (null when the registry cannot grow), and forgotten when released, which gives back the body.
void* registerTable(uint8* body, std::size_t length, std::size_t indexRoom = 0);
uint8* forgetTable(const void* handle);

#if DSPASS_TEST_SWITCHES
namespace testing {
// Back to program start: locale state and rule-table handles (tables still loaded are released).
void resetLocaleState();
}  // namespace testing
#endif

}  // namespace dslocale
