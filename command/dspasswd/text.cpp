/*
 * Appends each piece of a message to a fixed buffer through the string operator<<, so one bounds
 * check covers text and numbers alike, and passes the finished view to the console in a single
 * call.
 */
#include "command/dspasswd/text.h"

#include <algorithm>
#include <charconv>

#include "command/console.h"

namespace dspasswd {

Text& Text::operator<<(std::string_view text) {
    const std::size_t n = std::min(text.size(), bytes_.size() - used_);
    std::copy_n(text.data(), n, bytes_.data() + used_);
    used_ += n;
    return *this;
}

Text& Text::hex4(uint16_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[4];
    // Filled from the right, lowest four bits first: 0x00D7 yields 7, D, 0, 0 and reads 00D7.
    for (int i = 3; i >= 0; --i, value >>= 4) digits[i] = kDigits[value & 0xF];
    return *this << std::string_view(digits, sizeof digits);
}

Text& Text::decimal(int value, int digits) {
    char number[16];
    auto [end, ec] = std::to_chars(number, number + sizeof number, value);
    const std::string_view text(number, ec == std::errc() ? static_cast<std::size_t>(end - number) : 0);
    for (int pad = digits - static_cast<int>(text.size()); pad > 0; --pad) *this << '0';
    return *this << text;
}

bool say(const Text& text) { return dspass::print(text.view()); }

bool complain(const Text& text) { return dspass::printError(text.view()); }

}  // namespace dspasswd
