// The toolbox random generator, for the toolbox's own callers.
#pragma once

#include <cstdint>
#include <span>

namespace primitives {

// The bytes of ATBGENERATERANDOMDATA; false when the system generator could not be mixed in.
bool generateRandom(std::span<std::uint8_t> out);

// Hundredths of a second since midnight from the DOS clock; 0 when DOS does not answer.
std::uint32_t timeOfDayHundredths();

}  // namespace primitives
