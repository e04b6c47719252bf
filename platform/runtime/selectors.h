// Selectors: bounded views of host memory, like protected-mode descriptors under a DOS extender.
// A far pointer is only ever turned back into host memory through resolve(), which checks the limit,
// so a resident program can never read or write past what it was handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "dstypes.h"

namespace platform {

enum class Access : uint8_t { read = 1, write = 2, readWrite = 3 };

// Largest region one selector can describe: offsets are 16 bits.
inline constexpr std::size_t kSelectorSpan = 0x10000;

// Maps a host region to a fresh selector for as long as the object lives. A selector kept after its
// mapping ended resolves to nothing, also once its descriptor maps another region, until that
// descriptor has been handed out eight more times: at least 8 x (8191 - live) mappings later.
class Mapping {
public:
    Mapping() = default;
    Mapping(void* base, std::size_t length, Access access = Access::readWrite);
    Mapping(const void* base, std::size_t length);  // read only
    ~Mapping();
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // False when the region is too large or the descriptor table is full.
    bool valid() const { return selector_ != 0; }
    uint16 selector() const { return selector_; }
    FarPtr far(uint16 offset = 0) const { return FarPtr{offset, selector_}; }

private:
    void release();
    uint16 selector_ = 0;
};

// The free-standing form of Mapping, for owners that keep only the selector (0: could not map).
uint16 mapRegion(void* base, std::size_t length, Access access);
void unmapRegion(uint16 selector);

// The host bytes [p, p + length) if the selector is live, grants the access and covers them; else null.
uint8_t* resolve(FarPtr p, std::size_t length, Access access);

// Bytes reachable from p to the end of its region (0 for a dead selector or an offset past the limit).
std::size_t reachable(FarPtr p);

// Copies bytes from far memory; false (and nothing copied) when they are not all reachable.
inline bool readFar(FarPtr source, std::span<uint8_t> destination) {
    const uint8_t* from = resolve(source, destination.size(), Access::read);
    if (from == nullptr) return false;
    if (!destination.empty()) std::memmove(destination.data(), from, destination.size());
    return true;
}

inline FarPtr farAdd(FarPtr p, uint16 delta) { return FarPtr{static_cast<uint16>(p.offset + delta), p.selector}; }
inline bool isNull(FarPtr p) { return p.selector == 0 && p.offset == 0; }

}  // namespace platform
