// A terminal that speaks UTF-8 sends a letter as its UTF-8 bytes; a DOS keyboard with a code page loaded
// delivers that letter as the code page's byte. This turns the one into the other with the host's iconv,
// from which the rule tables are made too, so a letter typed here is the byte the tables expect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::dos {

class CodePageKeyboard {
public:
    // Nothing when the host knows no such code page.
    static std::unique_ptr<CodePageKeyboard> open(uint16_t codePage);
    ~CodePageKeyboard();
    CodePageKeyboard(const CodePageKeyboard&) = delete;
    CodePageKeyboard& operator=(const CodePageKeyboard&) = delete;

    // The code page's bytes for one UTF-8 character; nothing when the code page has no such character or
    // the bytes are no character.
    std::optional<std::string> bytesOf(std::string_view utf8Character);

private:
    explicit CodePageKeyboard(void* converter) : converter_(converter) {}
    void* converter_;
};

// The bytes of one UTF-8 character that this lead byte begins, the lead included; 0 for a byte that begins
// none (ASCII, a continuation byte, or a byte UTF-8 never uses).
std::size_t utf8Length(uint8_t lead);

// Whether the host's locale settings (LC_ALL, else LC_CTYPE, else LANG) say the terminal speaks UTF-8.
bool terminalSpeaksUtf8();

}  // namespace platform::dos
