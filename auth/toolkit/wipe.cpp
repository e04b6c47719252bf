#include "auth/toolkit/wipe.h"

namespace toolkit {

void secureWipe(void* data, std::size_t length) {
    if (data == nullptr) return;
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < length; ++i) p[i] = 0;
    // The barrier tells the compiler the zeroed memory is observed, so the stores stay.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace toolkit
