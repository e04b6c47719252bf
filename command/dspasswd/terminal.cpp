#include "command/dspasswd/terminal.h"

#include "command/console.h"

namespace dspasswd {
namespace {

constexpr uint8_t kExtendedKey = 0;  // followed by the key's scan code
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kCtrlU = 21;

// The line feed that Enter, typed without echo, did not give.
Entry endLine(Entry outcome, Password& password) {
    if (outcome != Entry::entered) password.wipe();
    dspass::print("\n");
    return outcome;
}

}  // namespace

Entry enterPassword(std::string_view prompt, Password& password) {
    password.wipe();
    if (!prompt.empty() && !dspass::print(prompt)) return Entry::outputFailed;
    bool overflowed = false;
    for (;;) {
        std::optional<uint8_t> key = dspass::readKey();
        if (!key) return endLine(Entry::inputEnded, password);
        switch (*key) {
            case kEnter: return endLine(overflowed ? Entry::tooLong : Entry::entered, password);
            case kCtrlC: return endLine(Entry::interrupted, password);
            case kBackspace: password.erase(); break;
            case kCtrlU: password.wipe(); break;
            case kExtendedKey:
                if (!dspass::readKey()) return endLine(Entry::inputEnded, password);
                break;
            default:
                // Past 127 characters the keys up to Enter are read and dropped, so that none of them is
                // left for the shell once the program has ended.
                if (!password.append(static_cast<char>(*key))) {
                    overflowed = true;
                    password.wipe();
                }
        }
    }
}

}  // namespace dspasswd
