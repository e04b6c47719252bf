/*
 * Feeds typed keys to the password reader and checks the three ways an entry can end: by Enter, by
 * running out of room, or by the input ending first. A table of cases pairs the keys with the
 * outcome and the stored bytes, and a separate test follows an overlong line into the next entry.
 * The keys are queued before the reader is called, so no terminal is involved.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "command/key_entry.h"
#include "platform/machine.h"
#include "support/case_names.h"
#include "support/machine_fixture.h"

namespace {

using dspass::KeyEntry;
using dspass::kPasswordBufferSize;

// password is compared for completed entries only; the other outcomes expect a buffer of zeros and
// leave it empty.
struct EntryCase {
    std::vector<uint8_t> keys;
    KeyEntry result;
    std::string password;  // the bytes before the terminator
    const char* why;
};

class KeyEntryCases : public dstest::MachineTest, public ::testing::WithParamInterface<EntryCase> {};
class KeyEntryRest : public dstest::MachineTest {};

TEST_P(KeyEntryCases, StoresKeysAsDosDeliversThem) {
    const EntryCase& c = GetParam();
    platform::testing::typeKeys(c.keys);
    std::array<char, kPasswordBufferSize> buffer;
    // Filled with a visible mark, so the terminator and the zeros expected after a failed entry
    // must have been written by the reader.
    buffer.fill('#');
    EXPECT_EQ(dspass::readPassword(buffer), c.result) << c.why;
    if (c.result == KeyEntry::entered) {
        // Built from a length, since an extended key puts a zero byte inside the password.
        EXPECT_EQ(std::string(buffer.data(), c.password.size()), c.password) << c.why;
        EXPECT_EQ(buffer[c.password.size()], '\0') << c.why;
    } else {
        for (char b : buffer) ASSERT_EQ(b, '\0') << c.why << ": nothing partial is kept";
    }
}

std::vector<uint8_t> keys(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> repeated(std::size_t n, bool enter) {
    std::vector<uint8_t> v(n, 'x');
    if (enter) v.push_back(13);
    return v;
}

// In the extended key case the literal is split before b, which would otherwise be read as a
// further hex digit of \x48, and its length is given because of the embedded zero.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEntryCases,
    ::testing::Values(
        EntryCase{keys("\r"), KeyEntry::entered, "", "Enter at once gives an empty password"},
        EntryCase{keys("secret\r"), KeyEntry::entered, "secret", "plain keys"},
        EntryCase{keys("ab\bc\r"), KeyEntry::entered, "ab\bc", "backspace is kept, nothing is erased"},
        EntryCase{keys("a\x03z\r"), KeyEntry::entered, "a\x03z", "Ctrl-C is a key like any other"},
        EntryCase{{'a', 0, 0x48, 'b', 13}, KeyEntry::entered, std::string("a\0\x48" "b", 4),
                  "an extended key stores its zero and scan code"},
        EntryCase{repeated(127, true), KeyEntry::entered, std::string(127, 'x'), "127 keys fit"},
        EntryCase{repeated(128, true), KeyEntry::tooLong, "", "the 128th key has no room"},
        EntryCase{repeated(500, false), KeyEntry::tooLong, "", "keys keep coming without Enter"},
        EntryCase{keys("half"), KeyEntry::inputEnded, "", "input ends before Enter"},
        EntryCase{{}, KeyEntry::inputEnded, "", "no input at all"}),
    dstest::NameByWhy{});

// What the user types on after one too many is dropped up to Enter; what follows Enter is the next line's.
TEST_F(KeyEntryRest, KeysAfterOneTooManyAreDroppedUpToEnter) {
    // The 140 keys exceed the 127 that fit. Without dropRestOfLine the second read could begin
    // with leftover x keys instead of n.
    std::vector<uint8_t> typed = repeated(140, true);
    typed.push_back('n');
    typed.push_back(13);
    platform::testing::typeKeys(typed);
    std::array<char, kPasswordBufferSize> buffer{};
    EXPECT_EQ(dspass::readPassword(buffer), KeyEntry::tooLong);
    dspass::dropRestOfLine();
    EXPECT_EQ(dspass::readPassword(buffer), KeyEntry::entered);
    EXPECT_EQ(std::string(buffer.data()), "n");
}

}  // namespace
