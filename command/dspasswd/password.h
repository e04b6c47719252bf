// A password as typed: at most 127 bytes in the code page in force and a terminating zero, in a buffer of
// its own that is wiped when it goes, on every way out.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "command/key_entry.h"

namespace dspasswd {

class Password {
public:
    static constexpr std::size_t kMostBytes = dspass::kPasswordBufferSize - 1;

    Password() = default;
    ~Password() { wipe(); }
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    char* data() { return bytes_.data(); }
    const char* data() const { return bytes_.data(); }
    std::size_t length() const;
    // Appends one byte; false (and nothing changed) when the password is full.
    bool append(char byte);
    // Drops the bytes from this length on (wiped), if there are any.
    void truncate(std::size_t length);
    void copyFrom(const Password& other);
    // Whether the two are one password to the directory, which upper-cases a to z before hashing. Every
    // byte is looked at, so the time taken says nothing of where they differ.
    bool sameForDirectory(const Password& other) const;
    // Upper-cases a to z in place, as the directory calls do.
    void foldCase();
    void wipe();

private:
    std::array<char, dspass::kPasswordBufferSize> bytes_{};
    std::size_t length_ = 0;
};

}  // namespace dspasswd
