#include "auth/toolkit/wipe.h"

#include <cstring>

namespace toolkit {

void secureWipe(void* data, std::size_t length) {
    if (data == nullptr) return;
    std::memset(data, 0, length);
    // The barrier tells the compiler the zeroed memory is read afterwards, so the memset stays.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace toolkit
