/*
 * Checks that the bytes a terminal sends for its keys come out as the key codes DOS delivers, with
 * a zero and a scan code for extended keys. Each case feeds a translator byte by byte and then
 * flushes it, because a lone Escape differs from the start of a sequence only in what follows it.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/dos/console.h"
#include "support/case_names.h"

namespace {

struct Translation {
    std::string terminal;
    std::vector<uint8_t> dos;
    const char* why;
};

class TerminalKeys : public ::testing::TestWithParam<Translation> {};

TEST_P(TerminalKeys, BecomeDosKeys) {
    // New for each case, since a sequence spread over several feeds leaves state in the
    // translator.
    platform::dos::KeyTranslator t;
    std::deque<uint8_t> keys;
    for (char c : GetParam().terminal) t.feed(static_cast<uint8_t>(c), keys);
    t.flush(keys);  // the pause after the last byte
    EXPECT_EQ(std::vector<uint8_t>(keys.begin(), keys.end()), GetParam().dos) << GetParam().why;
}

// A sequence that matches no key loses nothing: ESC [ 9 comes out as its three bytes, in order.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TerminalKeys,
    ::testing::Values(Translation{"\x1b[A", {0, 0x48}, "up arrow"},
                      Translation{"\x1b[D", {0, 0x4B}, "left arrow"},
                      Translation{"\x1bOP", {0, 0x3B}, "F1 in the xterm form"},
                      Translation{"\x1b[15~", {0, 0x3F}, "F5"},
                      Translation{"\x1b[24~", {0, 0x86}, "F12"},
                      Translation{"\x1b[3~", {0, 0x53}, "Delete"},
                      Translation{"\x7f", {8}, "the terminal's backspace is DOS's 8"},
                      Translation{"\r", {13}, "Enter"},
                      Translation{"\x03", {3}, "Ctrl-C"},
                      Translation{"\x1b", {0x1B}, "a lone Escape"},
                      Translation{"\x1bx", {0x1B, 'x'}, "Escape then a letter"},
                      Translation{"\x1b[9", {0x1B, '[', '9'}, "an unknown sequence passes as it came"},
                      Translation{"a\x1b[Bb", {'a', 0, 0x50, 'b'}, "a key between letters"}),
    dstest::NameByWhy{});

}  // namespace
