/*
 * Reads far memory in one segment through a small cached chunk, so that walking a text byte by
 * byte does not need a far read for each. copyText and skipText both go through byteAt, which
 * refills the chunk on a miss and sets the bounds for them.
 */
#include "locale/far_text.h"

namespace dslocale {
namespace {
constexpr uint32 kSegmentSpan = 0x10000;
}

bool FarText::byteAt(uint32 offset, uint8& out) {
    if (offset >= kSegmentSpan) return false;
    // The chunk starts with length 0, so the first call reads.
    if (offset < chunkStart_ || offset >= chunkStart_ + chunkLength_) {
        // A whole chunk where the segment allows it, else the single byte.
        uint32 length = kChunk;
        // At offset 0xFFF0 only 16 bytes remain.
        if (offset + length > kSegmentSpan) length = kSegmentSpan - offset;
        FarPtr at{static_cast<uint16>(offset), segment_};
        if (!nwreq::readFar(at, std::span<uint8>(chunk_, length))) {
            length = 1;
            if (!nwreq::readFar(at, std::span<uint8>(chunk_, length))) return false;
        }
        chunkStart_ = offset;
        chunkLength_ = length;
    }
    out = chunk_[offset - chunkStart_];
    return true;
}

bool FarText::copyText(uint32 offset, char* out, std::size_t room, uint32& next) {
    for (std::size_t i = 0; i < room; ++i) {
        uint8 c = 0;
        if (!byteAt(offset + static_cast<uint32>(i), c)) return false;
        out[i] = static_cast<char>(c);
        if (c == 0) {
            next = offset + static_cast<uint32>(i) + 1;
            return true;
        }
    }
    return false;
}

// An unterminated text ends the loop at the segment's end, where byteAt fails.
bool FarText::skipText(uint32 offset, uint32& next) {
    for (uint32 at = offset;; ++at) {
        uint8 c = 0;
        if (!byteAt(at, c)) return false;
        if (c == 0) {
            next = at + 1;
            return true;
        }
    }
}

}  // namespace dslocale
