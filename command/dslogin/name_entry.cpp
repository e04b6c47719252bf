/*
 * Reads a line key by key with DOS echo off and does the echo itself, so that erasing on the
 * screen and in the buffer stay in step. The buffer is zeroed first and again on Ctrl-U, and its
 * last place is never written, which keeps the name terminated throughout.
 */
#include "command/dslogin/name_entry.h"

#include "command/console.h"

namespace dslogin {
namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 0x7F;
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kCtrlU = 21;
constexpr uint8_t kExtendedKey = 0;  // its scan code follows
constexpr uint8_t kFirstPrintable = 0x20;

// Steps back, overwrites the character with a space and steps back again, as a backspace alone
// only moves the cursor.
bool erase(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!dspass::print("\b \b")) return false;
    return true;
}

}  // namespace

dspasswd::Entry enterName(std::string_view prompt, NameBuffer& name) {
    using dspasswd::Entry;
    name.fill('\0');
    if (!dspass::print(prompt)) return Entry::outputFailed;
    std::size_t length = 0;
    bool overflow = false;
    for (;;) {
        const std::optional<uint8_t> key = dspass::readKey();
        if (!key) return Entry::inputEnded;
        if (*key == kEnter) break;
        if (*key == kCtrlC) {
            dspass::print("\n");
            return Entry::interrupted;
        }
        if (*key == kExtendedKey) {
            // The second half of an extended key is read and dropped; otherwise its scan code
            // would be taken for a typed character.
            dspass::readKey();
        } else if (*key == kBackspace || *key == kDelete) {
            if (length > 0 && !erase(1)) return Entry::outputFailed;
            if (length > 0) name[--length] = '\0';
        } else if (*key == kCtrlU) {
            if (!erase(length)) return Entry::outputFailed;
            name.fill('\0');
            length = 0;
        } else if (*key >= kFirstPrintable) {
            if (length == kMostNameBytes) {
                // The 257th character is neither stored nor echoed, and reading goes on to Enter,
                // so the rest of a long line is not left for the next prompt.
                overflow = true;
                continue;
            }
            name[length++] = static_cast<char>(*key);
            if (!dspass::print(std::string_view(&name[length - 1], 1))) return Entry::outputFailed;
        }
    }
    if (!dspass::print("\n")) return Entry::outputFailed;
    return overflow ? Entry::tooLong : Entry::entered;
}

}  // namespace dslogin
