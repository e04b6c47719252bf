// Passwords typed at the console, read through DOS without echo one key at a time. Unlike dspass, the
// keys edit: Backspace erases the last character, Ctrl-U the whole entry, an arrow or function key is
// ignored, and Ctrl-C ends the entry at once. The console puts the terminal back on every way out.
#pragma once

#include <string_view>

#include "command/dspasswd/password.h"

namespace dspasswd {

enum class Entry {
    entered,
    interrupted,  // Ctrl-C
    tooLong,      // more than 127 characters before Enter; the rest up to Enter was read and dropped
    inputEnded,   // the end of input before Enter
    outputFailed  // the prompt could not be shown
};

// Shows the prompt (none when empty), reads one password until Enter and ends its line. On every
// outcome but entered the password is wiped.
Entry enterPassword(std::string_view prompt, Password& password);

}  // namespace dspasswd
