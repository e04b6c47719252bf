// Segmented addresses for the client's own buffers, and bounded access to memory a resident program
// hands back (a table address in ES:SI, a far pointer inside a DOS record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dstypes.h"

namespace nwreq {

// A buffer made addressable as segment:offset for as long as the object lives.
class FarBuffer {
public:
    FarBuffer() = default;
    FarBuffer(void* data, std::size_t length);        // read and write
    FarBuffer(const void* data, std::size_t length);  // read only
    ~FarBuffer();
    FarBuffer(FarBuffer&& other) noexcept;
    FarBuffer& operator=(FarBuffer&& other) noexcept;
    FarBuffer(const FarBuffer&) = delete;
    FarBuffer& operator=(const FarBuffer&) = delete;

    // False when the buffer could not be mapped (over 64 KiB, or no selector free).
    bool valid() const { return selector_ != 0; }
    FarPtr far(uint16 offset = 0) const { return FarPtr{offset, selector_}; }
    uint16 segment() const { return selector_; }

private:
    uint16 selector_ = 0;
};

// Copies length bytes from far memory; false (and nothing copied) when they are not all reachable.
bool readFar(FarPtr source, std::span<uint8_t> destination);
bool writeFar(FarPtr destination, std::span<const uint8_t> source);

inline FarPtr farOffset(FarPtr p, uint16 delta) { return FarPtr{static_cast<uint16>(p.offset + delta), p.selector}; }

// The segment the library's own data lives in, loaded when a request does not give DS or ES.
uint16 librarySegment();

}  // namespace nwreq
