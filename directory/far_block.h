// One far-heap block held for the length of a call, released on every path.
#pragma once

#include "runtime/far_heap.h"

class FarBlock {
public:
    explicit FarBlock(unsigned long size) : block_(farmalloc(size)) {}
    ~FarBlock() { farfree(block_); }
    FarBlock(const FarBlock&) = delete;
    FarBlock& operator=(const FarBlock&) = delete;

    bool ok() const { return block_ != nullptr; }
    template <typename T>
    T* as() const { return static_cast<T*>(block_); }
    // Hands the block to the caller, who releases it.
    void* release() {
        void* b = block_;
        block_ = nullptr;
        return b;
    }

private:
    void* block_;
};
