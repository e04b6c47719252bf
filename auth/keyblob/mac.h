// The keyless check value over a ring of w bytes, and the folding of any secret into an RC2 key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace keyblob {

// Updates a ring of ring.size() bytes (at least 2) with data; the ring ends rotated so that pieces compose.
void macUpdate(std::span<std::uint8_t> ring, std::span<const std::uint8_t> data);

// The ring updated `times` times in a row with the same bytes.
void macRepeat(std::span<std::uint8_t> ring, std::span<const std::uint8_t> data, unsigned times);

}  // namespace keyblob
