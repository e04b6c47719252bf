// The command's console: text written to standard output through DOS, and keys read without echo.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dspass {

// Writes the text to standard output; false when DOS could not write it all.
bool print(std::string_view text);
// The same on standard error.
bool printError(std::string_view text);
// "%04X" of a 16-bit value, upper-case.
bool printHex4(uint16_t value);
// "%0*d": the value in at least the given number of places, its sign included, padded with zeros.
bool printDecimal(int value, int digits);

// One key from DOS's direct console input, without echo and without break checking; none at end of input.
std::optional<uint8_t> readKey();
// Whether a key is waiting to be read (DOS's input status); a moment passes when none is.
bool keyWaiting();
// DOS's time of day in hundredths of a second since midnight.
long timeOfDay();

[[noreturn]] void exitWith(int status);

}  // namespace dspass
