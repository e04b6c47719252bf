/*
 * Maps buffers to selectors that a resident program can address, and copies to and from far
 * addresses. A FarBuffer owns its selector: construction maps, destruction unmaps, and a move
 * leaves 0 behind so that two objects do not release the same one. Requests without a segment of
 * their own share one zero-length region.
 */
#include "client/requester/far_memory.h"

#include <cstring>

#include "runtime/selectors.h"

namespace nwreq {
namespace {

// A segment with nothing in it: a service that reads DS or ES without being given one reaches nothing.
uint16 emptyLibrarySegment() {
    static uint8_t nothing = 0;
    static uint16 selector = platform::mapRegion(&nothing, 0, platform::Access::read);
    return selector;
}

}  // namespace

FarBuffer::FarBuffer(void* data, std::size_t length)
    : selector_(platform::mapRegion(data, length, platform::Access::readWrite)) {}

FarBuffer::FarBuffer(const void* data, std::size_t length)
    : selector_(platform::mapRegion(const_cast<void*>(data), length, platform::Access::read)) {}

FarBuffer::~FarBuffer() { platform::unmapRegion(selector_); }

FarBuffer::FarBuffer(FarBuffer&& other) noexcept : selector_(other.selector_) { other.selector_ = 0; }

FarBuffer& FarBuffer::operator=(FarBuffer&& other) noexcept {
    // A self-move would otherwise unmap the selector and then set it to 0.
    if (this != &other) {
        platform::unmapRegion(selector_);
        selector_ = other.selector_;
        other.selector_ = 0;
    }
    return *this;
}

bool readFar(FarPtr source, std::span<uint8_t> destination) { return platform::readFar(source, destination); }

bool writeFar(FarPtr destination, std::span<const uint8_t> source) {
    uint8_t* to = platform::resolve(destination, source.size(), platform::Access::write);
    // Resolved for the whole length first, so a failed write changes nothing.
    if (to == nullptr) return false;
    if (!source.empty()) std::memmove(to, source.data(), source.size());
    return true;
}

uint16 librarySegment() { return emptyLibrarySegment(); }

}  // namespace nwreq
