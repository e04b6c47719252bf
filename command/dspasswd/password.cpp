/*
 * Keeps the bytes, their length and the terminating zero in step, and wipes what is dropped before
 * the length shrinks.
 */
#include "command/dspasswd/password.h"

#include "dsclient.h"

namespace dspasswd {

std::size_t Password::length() const { return length_; }

bool Password::append(char byte) {
    // Stopping at kMostBytes leaves the last slot of the buffer for the terminating zero.
    if (length_ == kMostBytes) return false;
    bytes_[length_++] = byte;
    bytes_[length_] = '\0';
    return true;
}

void Password::truncate(std::size_t length) {
    if (length >= length_) return;
    APWipe(bytes_.data() + length, length_ - length);
    length_ = length;
}

void Password::copyFrom(const Password& other) {
    wipe();
    bytes_ = other.bytes_;
    length_ = other.length_;
}

bool Password::sameForDirectory(const Password& other) const {
    unsigned difference = length_ ^ other.length_;
    // Runs over the whole buffer, so bytes past the length count too: truncate and wipe must leave
    // them alike in both passwords.
    for (std::size_t i = 0; i < bytes_.size(); ++i)
        difference |= static_cast<unsigned>(DStoupper(static_cast<uint8>(bytes_[i])) ^
                                            DStoupper(static_cast<uint8>(other.bytes_[i])));
    return difference == 0;
}

void Password::foldCase() {
    for (std::size_t i = 0; i < length_; ++i) bytes_[i] = static_cast<char>(DStoupper(static_cast<uint8>(bytes_[i])));
}

void Password::wipe() {
    APWipe(bytes_.data(), bytes_.size());
    length_ = 0;
}

}  // namespace dspasswd
