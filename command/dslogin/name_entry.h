// A name typed at the console, echoed as it is typed: Backspace erases, Ctrl-U starts again, arrow and
// function keys are ignored, Ctrl-C ends the entry.
#pragma once

#include <array>
#include <string_view>

#include "command/dspasswd/terminal.h"

namespace dslogin {

inline constexpr std::size_t kMostNameBytes = 256;
using NameBuffer = std::array<char, kMostNameBytes + 1>;

// Shows the prompt and reads a name until Enter; the outcomes are those of a password's entry.
dspasswd::Entry enterName(std::string_view prompt, NameBuffer& name);

}  // namespace dslogin
