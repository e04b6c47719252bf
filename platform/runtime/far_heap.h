// The far heap of the DOS runtime: the one allocator the client takes memory from. Every allocation
// can fail, and the caller answers that with the code it documents.
#pragma once

extern "C" {
void* farmalloc(unsigned long size);
void farfree(void* block);
}
