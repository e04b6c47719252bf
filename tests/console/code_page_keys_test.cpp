// A UTF-8 terminal's letters reach the program as a DOS keyboard with the code page delivers them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/code_page_keyboard.h"
#include "platform/dos/console.h"

namespace {

using platform::dos::CodePageKeyboard;
using platform::dos::KeyTranslator;

// Feeds terminal bytes to a KeyTranslator and compares the keys that come out, then checks which
// locale settings count as UTF-8. With a keyboard set, the translator holds the bytes of an
// unfinished character until it is completed or cut off; a finished one becomes the code page's
// byte or bytes, or 0x7F if it has none. The locale cases change the process environment, which
// their fixture puts back.
struct Typed {
    uint16_t codePage;
    std::string terminal;
    std::vector<uint8_t> dos;
    const char* why;
};

std::vector<uint8_t> translate(KeyTranslator& t, const std::string& bytes) {
    std::deque<uint8_t> keys;
    for (char c : bytes) t.feed(static_cast<uint8_t>(c), keys);
    t.flush(keys);  // the pause after the last byte
    return {keys.begin(), keys.end()};
}

class CodePageKeys : public ::testing::TestWithParam<Typed> {};

TEST_P(CodePageKeys, BecomeTheCodePagesBytes) {
    // Declared before the translator, which gets only a raw pointer, so that the keyboard outlives
    // it.
    std::unique_ptr<CodePageKeyboard> keyboard = CodePageKeyboard::open(GetParam().codePage);
    ASSERT_NE(keyboard, nullptr) << "the host knows code page " << GetParam().codePage;
    KeyTranslator t;
    t.useKeyboard(keyboard.get());
    EXPECT_EQ(translate(t, GetParam().terminal), GetParam().dos) << GetParam().why;
}

// Literals such as "\xC3" "a" are split because a hex escape takes every hex digit that follows:
// \xC3a would be one escape. In the last row C3 BC gives 81h, the arrow sequence ESC [ A gives the
// two bytes 0 and 48h, and the second C3 BC gives 81h again.
INSTANTIATE_TEST_SUITE_P(
    Letters, CodePageKeys,
    ::testing::Values(
        Typed{850, "J\xC3\xBCrgen", {'J', 0x81, 'r', 'g', 'e', 'n'}, "u with diaeresis is 81h in code page 850"},
        Typed{850, "\xC3\xA9\xC3\x89", {0x82, 0x90}, "e acute in both cases"},
        Typed{850, "\xC3\x98", {0x9D}, "O with stroke, which 850 has and 437 lacks"},
        Typed{437, "\xC3\x98", {0x7F}, "a letter the code page lacks is one replacement key, not its two bytes"},
        Typed{850, "\xE2\x82\xAC", {0x7F}, "the euro sign is not in 850"},
        Typed{437, "Kw\xF0\x9F\x98\x80" "cd", {'K', 'w', 0x7F, 'c', 'd'}, "a four-byte emoji is one key"},
        Typed{437, "\xC3\x9F", {0xE1}, "sharp s in code page 437"},
        Typed{866, "\xD0\x96", {0x86}, "Cyrillic Zhe in code page 866"},
        Typed{932, "\xE3\x81\x82", {0x82, 0xA0}, "a double-byte code page delivers both bytes"},
        Typed{850, "\xC3", {0x7F}, "a character cut short by a pause is no character"},
        Typed{850, "\xC3" "a", {0x7F, 'a'}, "a lead byte without its continuation, then a letter"},
        Typed{850, "\xBC" "a", {0x7F, 'a'}, "a lone continuation byte is no character"},
        Typed{850, "\xC3\xBC\x1b[A\xC3\xBC", {0x81, 0, 0x48, 0x81}, "letters around an arrow key"}),
    [](const ::testing::TestParamInfo<Typed>& info) { return "case" + std::to_string(info.index); });

// No keyboard is set, so C3 BC passes as two keys where a keyboard for 850 would give the single
// 81h.
TEST(CodePageKeys, WithoutAKeyboardTheTerminalsBytesPass) {
    KeyTranslator t;
    EXPECT_EQ(translate(t, "J\xC3\xBC"), (std::vector<uint8_t>{'J', 0xC3, 0xBC}));
}

TEST(CodePageKeys, AnUnknownCodePageHasNoKeyboard) { EXPECT_EQ(CodePageKeyboard::open(1), nullptr); }

// The locale variables in the order the C library reads them: the first one set decides.
struct LocaleSetting {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
    const char* why;
};

class TerminalLocale : public ::testing::TestWithParam<LocaleSetting> {
protected:
    void SetUp() override {
        // The values are copied into strings, since a later setenv may invalidate the pointer
        // getenv returned. A variable that is not set is not recorded.
        for (const char* v : kVariables)
            if (const char* was = std::getenv(v)) saved_.emplace_back(v, was);
    }
    void TearDown() override {
        // All three are removed first; putting back only the saved ones then leaves a variable
        // that was unset before the test unset again.
        for (const char* v : kVariables) ::unsetenv(v);
        for (auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void set(const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_P(TerminalLocale, SaysWhetherTheTerminalSpeaksUtf8) {
    set("LC_ALL", GetParam().lcAll);
    set("LC_CTYPE", GetParam().lcCtype);
    set("LANG", GetParam().lang);
    EXPECT_EQ(platform::dos::terminalSpeaksUtf8(), GetParam().utf8) << GetParam().why;
}

// LC_ALL = C hides a UTF-8 LANG, and LC_CTYPE = C.UTF-8 overrides LANG = C, so merely looking for
// UTF-8 in one of the three would not pass.
INSTANTIATE_TEST_SUITE_P(
    Settings, TerminalLocale,
    ::testing::Values(LocaleSetting{nullptr, nullptr, "de_DE.UTF-8", true, "LANG alone"},
                      LocaleSetting{nullptr, nullptr, "en_US.utf8", true, "the short spelling"},
                      LocaleSetting{"C", nullptr, "de_DE.UTF-8", false, "LC_ALL wins over LANG"},
                      LocaleSetting{nullptr, "C.UTF-8", "C", true, "LC_CTYPE wins over LANG"},
                      LocaleSetting{"", "", "de_DE.ISO-8859-1", false, "empty variables count as unset"},
                      LocaleSetting{nullptr, nullptr, nullptr, false, "nothing set: the C locale"}),
    [](const ::testing::TestParamInfo<LocaleSetting>& info) { return "case" + std::to_string(info.index); });

}  // namespace
