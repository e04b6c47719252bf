// What the locale files share among themselves: the DOS call helper and the live-table registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dstypes.h"

namespace dslocale {

// Issues interrupt 21h with the registers given; true when DOS left the carry clear.
bool dosCall(NWRegisterBlock& regs);

// The body length of a table the loader handed out and has not released, or 0 when the handle
// names no such table (a stale or foreign handle is never read).
std::size_t liveTableLength(const void* handle);

// The same, with the size of the lookup index the loader built behind the body in the same block
// (rule_index.h); 0 when there is none.
std::size_t liveTableLength(const void* handle, std::size_t& indexRoom);

// Tables are registered by the loader when they pass its checks, and forgotten when released.
bool registerTable(const void* body, std::size_t length, std::size_t indexRoom = 0);
void forgetTable(const void* body);

namespace testing {
// Back to program start: locale state and rule-table handles (tables still loaded are released).
void resetLocaleState();
}  // namespace testing

}  // namespace dslocale
