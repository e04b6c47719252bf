// The toolkit's random source: the bytes that fill the top of every RSA block. Seed bytes are absorbed
// into a ChaCha20 key; output is keystream, and the key is replaced after every draw so that earlier
// output cannot be recomputed from a later state.
#pragma once

#include <cstdint>
#include <span>

namespace toolkit {

bool randomSourceSeeded();
void randomSourceSeed(std::uint8_t byte);
void randomSourceDraw(std::span<std::uint8_t> out);
#if DSPASS_TEST_SWITCHES
void randomSourceResetForTesting();
#endif

}  // namespace toolkit
