// The one port seam to the operating system's cryptographic generator, and the switch with which
// tests put a fixed source in its place.
#pragma once

#include <cstdint>
#include <span>

namespace toolkit {

// Fills the bytes from the system generator; false when it could not deliver all of them.
bool osEntropy(std::span<std::uint8_t> out);

// The source the random generator mixes in: the system's, unless a test put another in place.
using EntropySource = bool (*)(std::span<std::uint8_t> out);
bool drawEntropy(std::span<std::uint8_t> out);
#if DSPASS_TEST_SWITCHES
void setEntropySourceForTesting(EntropySource source);  // nullptr: back to the system's
#endif

}  // namespace toolkit
