// Password entry: keys stored as DOS delivers them until Enter, which becomes the terminating zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dspass {

inline constexpr std::size_t kPasswordBufferSize = 128;  // 127 keys and the terminator

enum class KeyEntry {
    entered,
    tooLong,    // more keys than the buffer holds before Enter
    inputEnded  // end of input before Enter
};

// Reads one password into the buffer. On failure the buffer is wiped: nothing partial is kept.
KeyEntry readPassword(std::span<char, kPasswordBufferSize> buffer);

// After an entry that ended before its Enter: the keys the user goes on typing, up to Enter or a pause
// of a second, are read and dropped, so that none of them is left for the shell once the program ends.
void dropRestOfLine();

}  // namespace dspass
