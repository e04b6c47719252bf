#include "command/key_entry.h"

#include "command/console.h"
#include "dsclient.h"

namespace dspass {
namespace {

constexpr uint8_t kEnter = 13;

constexpr uint8_t kCentisecondsQuiet = 100;  // a typist's pause that ends the line as surely as Enter
constexpr long kCentisecondsPerDay = 24L * 60 * 60 * 100;

long centisecondsSince(long start) { return (timeOfDay() - start + kCentisecondsPerDay) % kCentisecondsPerDay; }

}  // namespace

void dropRestOfLine() {
    long lastKey = timeOfDay();
    while (centisecondsSince(lastKey) < kCentisecondsQuiet) {
        if (!keyWaiting()) continue;
        std::optional<uint8_t> key = readKey();
        if (!key || *key == kEnter) return;
        lastKey = timeOfDay();
    }
}

// Backspace, Ctrl-C and the zero byte of an extended key are stored like any other key. A key that
// would leave no room for the terminator ends the entry: cutting the password silently would leave the
// user with one they do not know.
KeyEntry readPassword(std::span<char, kPasswordBufferSize> buffer) {
    std::size_t position = 0;
    for (;;) {
        std::optional<uint8_t> key = readKey();
        if (!key) {
            APWipe(buffer.data(), buffer.size());
            return KeyEntry::inputEnded;
        }
        if (position == buffer.size() - 1 && *key != kEnter) {
            APWipe(buffer.data(), buffer.size());
            return KeyEntry::tooLong;
        }
        buffer[position++] = static_cast<char>(*key);
        if (*key == kEnter) {
            buffer[position - 1] = '\0';
            return KeyEntry::entered;
        }
    }
}

}  // namespace dspass
