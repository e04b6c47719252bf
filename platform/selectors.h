// Selectors as the machine keeps them: what the runtime face offers (runtime/selectors.h), the code
// selector of the far entries, and the count of live mappings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dstypes.h"
#include "runtime/selectors.h"

namespace platform {

// Code selector of the far-call entries: never handed out for data, so resolve() never reaches it.
inline constexpr uint16 kEntryCodeSelector = 0xF00F;

// Live selectors, for tests that prove every mapping is given back.
std::size_t liveSelectors();

}  // namespace platform
