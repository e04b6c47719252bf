/*
 * Converts typed UTF-8 characters to code-page bytes through iconv and decides whether the
 * terminal sends UTF-8 at all. A converter is opened once for a code page, kept by the object and
 * reset before each character, so one key never affects the next.
 */
#include "platform/dos/code_page_keyboard.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace platform::dos {
namespace {

constexpr std::size_t kMostBytesPerKey = 4;  // a double-byte code page needs two; room to spare

iconv_t handle(void* converter) { return static_cast<iconv_t>(converter); }

// Lower-casing first lets "en_US.UTF-8" and "en_US.utf8" both match.
bool namesUtf8(std::string_view value) {
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

// For code page 437 it tries "CP437", then "IBM437", since iconv implementations differ in the
// names they know. An object is created only around a converter that opened, so the destructor can
// close it unconditionally.
std::unique_ptr<CodePageKeyboard> CodePageKeyboard::open(uint16_t codePage) {
    for (const char* prefix : {"CP", "IBM"}) {
        const std::string name = prefix + std::to_string(codePage);
        iconv_t converter = iconv_open(name.c_str(), "UTF-8");
        if (converter != reinterpret_cast<iconv_t>(-1))
            return std::unique_ptr<CodePageKeyboard>(new CodePageKeyboard(converter));
    }
    return nullptr;
}

CodePageKeyboard::~CodePageKeyboard() { iconv_close(handle(converter_)); }

std::optional<std::string> CodePageKeyboard::bytesOf(std::string_view utf8Character) {
    std::array<char, kMostBytesPerKey> out{};
    std::string in(utf8Character);
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    iconv(handle(converter_), nullptr, nullptr, nullptr, nullptr);  // a fresh shift state for every key
    // A failure returns the largest size_t value, so the test for a non-zero result below catches
    // errors as well as approximations.
    const std::size_t result = iconv(handle(converter_), &inAt, &inLeft, &outAt, &outLeft);
    // iconv counts characters it could only approximate; a key must be the letter typed or nothing.
    if (result != 0 || inLeft != 0 || outAt == out.data()) return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(outAt - out.data()));
}

// C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so they give 0.
std::size_t utf8Length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The first variable that is set and not empty decides alone: LC_ALL=C gives false even when LANG
// names UTF-8.
bool terminalSpeaksUtf8() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return namesUtf8(value);
    }
    return false;
}

}  // namespace platform::dos
