// One message put together in a fixed buffer and written at once, to standard output or standard error
// through DOS. What does not fit in the buffer is cut; no message of ours comes near it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dspasswd {

class Text {
public:
    Text() = default;
    explicit Text(std::string_view start) { *this << start; }
    Text& operator<<(std::string_view text);
    Text& operator<<(char c) { return *this << std::string_view(&c, 1); }
    // At least four upper-case hexadecimal digits of the 16-bit value, as codes are shown.
    Text& hex4(uint16_t value);
    // A non-negative number with at least the given number of digits.
    Text& decimal(int value, int digits = 1);
    std::string_view view() const { return std::string_view(bytes_.data(), used_); }

private:
    std::array<char, 1024> bytes_{};
    std::size_t used_ = 0;
};

// False when DOS could not write it all.
bool say(const Text& text);       // standard output
bool complain(const Text& text);  // standard error

}  // namespace dspasswd
