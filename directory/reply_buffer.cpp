// Directory reply buffers: a header and a 4-byte aligned data area in one far-heap block.
#include <cstdint>

#include "ds_directory.h"
#include "dscodes.h"
#include "runtime/far_heap.h"

extern "C" {

int16 NWDSALLOCBUF(uint16 size, DSBuffer** buffer) {
    if (buffer == nullptr) return DSE_NULL_POINTER;
    if (size == 0) return DSE_ZERO_BUFFER;
    // Three spare bytes keep size bytes after rounding the data area up to a 4-byte boundary.
    auto* block = static_cast<uint8*>(farmalloc(sizeof(DSBuffer) + size + 3ul));
    *buffer = reinterpret_cast<DSBuffer*>(block);
    if (block == nullptr) return DSE_NO_MEMORY;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block + sizeof(DSBuffer));
    uint8* data = block + sizeof(DSBuffer) + ((4 - end % 4) % 4);
    DSBuffer* b = *buffer;
    b->maxLength = size;
    b->curLength = 0;
    b->cursor = data;
    b->data = data;
    return NW_SUCCESS;
}

int16 NWDSFREEBUF(DSBuffer* buffer) {
    if (buffer == nullptr) return DSE_NULL_POINTER;
    farfree(buffer);
    return NW_SUCCESS;
}

}  // extern "C"
