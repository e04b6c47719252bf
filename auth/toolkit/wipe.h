// Wiping secrets so that the compiler cannot drop the stores, and scoped helpers that wipe on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" {
void* farmalloc(unsigned long size);
void farfree(void* block);
}

namespace toolkit {

void secureWipe(void* data, std::size_t length);

// Zeroes the stack below the caller's frame, where its callees kept their frames: an optimiser is free
// to leave a secret there (a spilled register, a saved callee register) that no wipe of a named object
// reaches.
void wipeStackBelow();

// Wipes a stack object (a key schedule, a hash state) when it goes out of scope.
template <typename T>
class WipeOnExit {
public:
    explicit WipeOnExit(T& object) : object_(object) {}
    ~WipeOnExit() { secureWipe(&object_, sizeof(T)); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    T& object_;
};

// A far-heap block that is wiped and released when it goes out of scope, unless released to a caller.
class SecretBlock {
public:
    SecretBlock() = default;
    explicit SecretBlock(std::size_t size) : data_(static_cast<std::uint8_t*>(farmalloc(size))), size_(size) {
        if (data_ == nullptr) size_ = 0;
    }
    ~SecretBlock() { reset(); }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;

    bool ok() const { return data_ != nullptr; }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> span() const { return {data_, size_}; }
    // Hands the block over; the new owner wipes it.
    std::uint8_t* release() {
        std::uint8_t* p = data_;
        data_ = nullptr;
        size_ = 0;
        return p;
    }
    void reset() {
        if (data_ != nullptr) {
            secureWipe(data_, size_);
            farfree(data_);
        }
        data_ = nullptr;
        size_ = 0;
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace toolkit
