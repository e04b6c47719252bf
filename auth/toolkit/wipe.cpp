#include "auth/toolkit/wipe.h"

#include <cstring>

namespace toolkit {

void secureWipe(void* data, std::size_t length) {
    if (data == nullptr) return;
    std::memset(data, 0, length);
    // The barrier tells the compiler the zeroed memory is read afterwards, so the memset stays.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

__attribute__((noinline)) void wipeStackBelow() {
    // Deeper than any call chain of the toolkit's own (the bignum work is the deepest, a few KiB).
    unsigned char area[16 * 1024];
    secureWipe(area, sizeof area);
}

}  // namespace toolkit
