// Bounded reading of texts in far memory DOS hands out (the environment block), a chunk at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/requester/far_memory.h"
#include "dstypes.h"

namespace dslocale {

class FarText {
public:
    explicit FarText(uint16 segment) : segment_(segment) {}

    // The byte at offset; false when it is not there.
    bool byteAt(uint32 offset, uint8& out);

    // Copies the zero-terminated text at offset into out (room bytes, the zero included) and gives the
    // offset after its zero; false when it is unreachable or does not fit.
    bool copyText(uint32 offset, char* out, std::size_t room, uint32& next);

    // The offset after the zero that ends the text at offset; false when it is unreachable.
    bool skipText(uint32 offset, uint32& next);

private:
    static constexpr uint32 kChunk = 64;
    uint16 segment_;
    uint8 chunk_[kChunk] = {};
    uint32 chunkStart_ = 0;
    uint32 chunkLength_ = 0;
};

}  // namespace dslocale
