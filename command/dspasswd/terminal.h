// Passwords typed at the console, read through DOS without echo one key at a time, as a terminal
// program reads them. Unlike dspass, the keys edit: Backspace erases the last character (both bytes of
// a double-byte one), Ctrl-U the whole entry, an arrow or function key is ignored. Ctrl-C and Ctrl-\ end
// the entry at once, Ctrl-D on an empty entry ends the input, and Ctrl-Z stops the program until the
// shell continues it (the console gives the terminal back meanwhile and shows the prompt again). Any
// other control key, and a character the code page lacks, is refused with a sentence and the entry
// starts again. Any command of the workstation can use it.
#pragma once

#include <string_view>

#include "command/dspasswd/password.h"

namespace dspasswd {

enum class Entry {
    entered,
    interrupted,  // Ctrl-C
    quit,         // Ctrl-backslash
    tooLong,      // more than 127 characters before Enter; the rest up to Enter was read and dropped
    inputEnded,   // the end of input, or Ctrl-D, before Enter
    outputFailed  // the prompt could not be shown
};

// Shows the prompt (none when empty), reads one password until Enter and ends its line. On every
// outcome but entered the password is wiped.
Entry enterPassword(std::string_view prompt, Password& password);

}  // namespace dspasswd
