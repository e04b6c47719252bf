// Passwords as lines of standard input (--stdin). Redirected input is read as DOS reads a file, byte by
// byte and no further than the lines wanted: a line ends with a line feed, or a carriage return and a
// line feed, which are not part of it; the last line may end with the input instead. At the console the
// lines are typed as passwords are, without echo, each ended by Enter.
#pragma once

#include <span>

#include "command/dspasswd/password.h"

namespace dspasswd {

enum class Lines {
    read,
    tooFew,       // input ended before every line wanted was there
    tooLong,      // a line holds more than 127 bytes
    zeroByte,     // a line holds a zero byte, which would end the password early
    interrupted,  // Ctrl-C at the console
    quit,         // Ctrl-backslash at the console
    readFailed    // DOS could not read standard input
};

struct LinesRead {
    Lines outcome;
    int line;  // the line at fault, from 1
};

// Fills each password with one line, in order. On every outcome but read all of them are wiped.
LinesRead readPasswordLines(std::span<Password* const> passwords);

}  // namespace dspasswd
