#include "platform/selectors.h"

#include <array>

namespace platform {
namespace {

// A selector is the descriptor's index in the top 13 bits and the descriptor's generation in the low
// three, where a processor keeps the table bit and the privilege level. Each release moves the
// generation on, so a selector kept past its release matches nothing until its descriptor has been
// handed out eight more times, and descriptors are handed out in turn.
constexpr uint16 kGenerationBits = 7;
constexpr std::size_t kDescriptors = 8192;
constexpr std::size_t kEntryCodeIndex = kEntryCodeSelector >> 3;  // never a data descriptor

struct Descriptor {
    uint8_t* base = nullptr;
    std::size_t length = 0;
    Access access = Access::read;
    bool live = false;
    uint8_t generation = kGenerationBits;  // the first selectors look as an extender's LDT ring-3 ones
};

struct DescriptorTable {
    std::array<Descriptor, kDescriptors> entries{};
    std::size_t next = 1;  // index 0 is the null selector
    std::size_t live = 0;
};

DescriptorTable& table() {
    static DescriptorTable t;
    return t;
}

uint16 allocate(uint8_t* base, std::size_t length, Access access) {
    if (length > kSelectorSpan) return 0;
    DescriptorTable& t = table();
    for (std::size_t tried = 0; tried < kDescriptors - 1; ++tried) {
        std::size_t index = t.next;
        t.next = index + 1 < kDescriptors ? index + 1 : 1;
        Descriptor& d = t.entries[index];
        if (d.live || index == kEntryCodeIndex) continue;
        d = Descriptor{base, length, access, true, d.generation};
        ++t.live;
        return static_cast<uint16>(index << 3 | d.generation);
    }
    return 0;
}

Descriptor* lookup(uint16 selector) {
    std::size_t index = selector >> 3;
    if (index == 0) return nullptr;
    Descriptor& d = table().entries[index];
    return d.live && d.generation == (selector & kGenerationBits) ? &d : nullptr;
}

bool grants(Access have, Access want) {
    return (static_cast<uint8_t>(have) & static_cast<uint8_t>(want)) == static_cast<uint8_t>(want);
}

}  // namespace

uint16 mapRegion(void* base, std::size_t length, Access access) {
    return allocate(static_cast<uint8_t*>(base), length, access);
}

void unmapRegion(uint16 selector) {
    if (Descriptor* d = lookup(selector)) {
        *d = Descriptor{.generation = static_cast<uint8_t>((d->generation + 1) & kGenerationBits)};
        --table().live;
    }
}

Mapping::Mapping(void* base, std::size_t length, Access access)
    : selector_(allocate(static_cast<uint8_t*>(base), length, access)) {}

Mapping::Mapping(const void* base, std::size_t length)
    : selector_(allocate(static_cast<uint8_t*>(const_cast<void*>(base)), length, Access::read)) {}

Mapping::~Mapping() { release(); }

Mapping::Mapping(Mapping&& other) noexcept : selector_(other.selector_) { other.selector_ = 0; }

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        release();
        selector_ = other.selector_;
        other.selector_ = 0;
    }
    return *this;
}

void Mapping::release() {
    unmapRegion(selector_);
    selector_ = 0;
}

uint8_t* resolve(FarPtr p, std::size_t length, Access access) {
    Descriptor* d = lookup(p.selector);
    if (d == nullptr || !grants(d->access, access)) return nullptr;
    if (p.offset > d->length || length > d->length - p.offset) return nullptr;
    return d->base + p.offset;
}

std::size_t reachable(FarPtr p) {
    Descriptor* d = lookup(p.selector);
    if (d == nullptr || p.offset > d->length) return 0;
    return d->length - p.offset;
}

std::size_t liveSelectors() { return table().live; }

}  // namespace platform
