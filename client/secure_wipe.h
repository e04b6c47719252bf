// Wipes secrets in a way the compiler may not drop as a dead store.
#pragma once

#include <cstddef>

namespace nwclient {

inline void secureWipe(void* data, std::size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (length-- != 0) *p++ = 0;
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace nwclient
