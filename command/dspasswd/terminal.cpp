#include "command/dspasswd/terminal.h"

#include <array>
#include <csignal>
#include <optional>

#include "command/console.h"
#include "command/dspasswd/messages.h"
#include "dsclient.h"

namespace dspasswd {
namespace {

constexpr uint8_t kExtendedKey = 0;  // followed by the key's scan code
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kCtrlD = 4;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;  // Ctrl-J, the terminal's other line end
constexpr uint8_t kEnter = 13;
constexpr uint8_t kCtrlU = 21;
constexpr uint8_t kCtrlZ = 26;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kCtrlBackslash = 28;
constexpr uint8_t kFirstPrintable = 32;
constexpr uint8_t kUnmappable = 0x7F;  // the console's key for a character the code page lacks
constexpr std::size_t kLeadByteTableSize = 12;

// The line feed that Enter, typed without echo, did not give.
Entry endLine(Entry outcome, Password& password) {
    if (outcome != Entry::entered) password.wipe();
    dspass::print("\n");
    return outcome;
}

// Where the last character of the password begins: a double-byte code page's lead byte takes the next
// byte with it.
class Characters {
public:
    Characters() { NWGETDBCSVECTOR(ranges_.data(), static_cast<int16>(ranges_.size())); }
    std::size_t lastStart(const Password& password) const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(password.data());
        std::size_t last = 0;
        for (std::size_t at = 0; at < password.length(); at += isLead(bytes[at]) ? 2 : 1) last = at;
        return last;
    }

private:
    bool isLead(uint8_t byte) const {
        for (std::size_t i = 0; i + 1 < ranges_.size() && (ranges_[i] != 0 || ranges_[i + 1] != 0); i += 2)
            if (byte >= ranges_[i] && byte <= ranges_[i + 1]) return true;
        return false;
    }
    std::array<uint8, kLeadByteTableSize> ranges_{};
};

// Why a key cannot be part of a password; nothing when it can.
std::optional<Text> refusalOf(uint8_t key) {
    Text t;
    if (key == kUnmappable) {
        LCONV conventions{};
        NWLLOCALECONV(&conventions);
        t << "That character cannot be typed at a workstation with code page ";
        t.decimal(conventions.code_page) << "; type the password again.";
        return t;
    }
    if (key >= kFirstPrintable) return std::nullopt;
    if (key == kTab) t << "Tab";
    else if (key == kEscape) t << "Escape";
    else t << "Ctrl-" << static_cast<char>('@' + key);
    t << " is a control key, not part of a password; type the password again.";
    return t;
}

// The program stops as a terminal program does on Ctrl-Z; the console gives the terminal back meanwhile.
void suspend() {
#ifdef SIGTSTP
    std::raise(SIGTSTP);
#endif
}

}  // namespace

Entry enterPassword(std::string_view prompt, Password& password) {
    password.wipe();
    if (!prompt.empty() && !dspass::print(prompt)) return Entry::outputFailed;
    const Characters characters;
    bool overflowed = false;
    for (;;) {
        std::optional<uint8_t> key = dspass::readKey();
        if (!key) return endLine(Entry::inputEnded, password);
        switch (*key) {
            case kEnter:
            case kLineFeed: return endLine(overflowed ? Entry::tooLong : Entry::entered, password);
            case kCtrlC: return endLine(Entry::interrupted, password);
            case kCtrlBackslash: return endLine(Entry::quit, password);
            case kBackspace: password.truncate(characters.lastStart(password)); continue;
            case kCtrlU: password.wipe(); continue;
            case kCtrlZ: suspend(); continue;
            case kExtendedKey:
                if (!dspass::readKey()) return endLine(Entry::inputEnded, password);
                continue;
            case kCtrlD:
                if (password.length() == 0 && !overflowed) return endLine(Entry::inputEnded, password);
                break;
            default: break;
        }
        if (std::optional<Text> refusal = refusalOf(*key)) {
            endLine(Entry::entered, password);
            password.wipe();
            overflowed = false;
            complainThat(refusal->view());
            if (!prompt.empty() && !dspass::print(prompt)) return Entry::outputFailed;
            continue;
        }
        // Past 127 characters the keys up to Enter are read and dropped, so that none of them is
        // left for the shell once the program has ended.
        if (!password.append(static_cast<char>(*key))) {
            overflowed = true;
            password.wipe();
        }
    }
}

}  // namespace dspasswd
