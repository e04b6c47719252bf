// dspasswd's pieces in-process: key editing at the console, the comparison the directory's case folding
// asks for, and the rating of a new password in the form the directory hashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/dspasswd/password.h"
#include "command/dspasswd/quality.h"
#include "command/dspasswd/terminal.h"
#include "platform/machine.h"
#include "support/machine_fixture.h"

namespace {

using dspasswd::Entry;
using dspasswd::Password;

// A password as typed, built in place: passwords are never copied.
struct Typed : Password {
    explicit Typed(const std::string& text) {
        for (char c : text) append(c);
    }
};


// One console session: the keys waiting to be read, how the entry must end, and what the password
// must hold afterwards, which is nothing unless the entry was completed.
struct Keys {
    const char* name;
    // An extended key is two bytes, a zero and then its scan code; any other key is one byte.
    std::vector<uint8_t> keys;
    Entry outcome;
    std::string password;
};

// MachineTest already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class KeyEditing : public dstest::MachineTest, public ::testing::WithParamInterface<Keys> {};

TEST_P(KeyEditing, EditsAsTyped) {
    platform::testing::typeKeys(GetParam().keys, true);
    // The password starts out filled, so a case that expects an empty one also proves that the old
    // contents were dropped.
    Typed p("left over");
    EXPECT_EQ(dspasswd::enterPassword("", p), GetParam().outcome);
    // Read as a C string, this ends at the first zero byte. Together with the length check below
    // it shows that the terminator stands exactly at the length.
    EXPECT_EQ(std::string(p.data()), GetParam().password);
    EXPECT_EQ(p.length(), GetParam().password.size());
}

std::vector<uint8_t> keys(const std::string& text) { return {text.begin(), text.end()}; }
// Lets the cases write a session as a sum of texts and special keys, such as keys("ab") + kUpArrow
// + kEnter.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A Ctrl key gives its letter's place in the alphabet: C is 3, U is 21. Ctrl-J is therefore 10,
// the line feed, and Enter is 13.
const std::vector<uint8_t> kEnter{13}, kBackspace{8}, kCtrlC{3}, kCtrlU{21}, kUpArrow{0, 0x48}, kCtrlD{4},
    kCtrlBackslash{28}, kCtrlA{1}, kTab{9}, kCtrlJ{10}, kUnmappable{0x7F};

// Keys that follow Ctrl-C or Ctrl-Backslash are there to show that the entry ends at once and does
// not pick them up. An arrow is skipped and the text kept, so ab, arrow, c gives abc; a refused
// control key clears the text, so Se, Ctrl-A, cret1 gives cret1. The limit is tried on both sides,
// at 127 and 128 characters.
INSTANTIATE_TEST_SUITE_P(
    Console, KeyEditing,
    ::testing::Values(
        Keys{"Plain", keys("Secret1") + kEnter, Entry::entered, "Secret1"},
        Keys{"EnterAtOnceIsEmpty", kEnter, Entry::entered, ""},
        Keys{"BackspaceErases", keys("Secreu") + kBackspace + keys("t1") + kEnter, Entry::entered, "Secret1"},
        Keys{"BackspaceOnNothingIsNothing", kBackspace + keys("ab") + kEnter, Entry::entered, "ab"},
        Keys{"CtrlUStartsAgain", keys("wrong") + kCtrlU + keys("right") + kEnter, Entry::entered, "right"},
        Keys{"AnArrowIsNoPartOfIt", keys("ab") + kUpArrow + keys("c") + kEnter, Entry::entered, "abc"},
        Keys{"CtrlCInterruptsAndWipes", keys("Secr") + kCtrlC + keys("et1") + kEnter, Entry::interrupted, ""},
        Keys{"TheEndBeforeEnter", keys("Secret1"), Entry::inputEnded, ""},
        Keys{"TheEndInsideAnExtendedKey", keys("ab") + std::vector<uint8_t>{0}, Entry::inputEnded, ""},
        Keys{"127CharactersFit", keys(std::string(127, 'x')) + kEnter, Entry::entered, std::string(127, 'x')},
        Keys{"128AreTooMany", keys(std::string(128, 'x')) + keys("yz") + kEnter, Entry::tooLong, ""},
        Keys{"CodePageBytesPass", keys("J\x81rgen") + kEnter, Entry::entered, "J\x81rgen"},
        Keys{"CtrlDOnAnEmptyEntryEndsTheInput", kCtrlD + keys("ab") + kEnter, Entry::inputEnded, ""},
        Keys{"CtrlDAfterTextIsRefusedAndTheEntryStartsAgain", keys("ab") + kCtrlD + keys("cd") + kEnter, Entry::entered,
             "cd"},
        Keys{"CtrlBackslashQuits", keys("Secr") + kCtrlBackslash + keys("et1") + kEnter, Entry::quit, ""},
        Keys{"AControlKeyIsRefusedAndTheEntryStartsAgain", keys("Se") + kCtrlA + keys("cret1") + kEnter, Entry::entered,
             "cret1"},
        Keys{"TabIsAControlKey", keys("Se") + kTab + keys("cret1") + kEnter, Entry::entered, "cret1"},
        Keys{"ACharacterTheCodePageLacksIsRefused", keys("Kw") + kUnmappable + keys("cd9xq") + kEnter, Entry::entered,
             "cd9xq"},
        Keys{"CtrlJEndsTheLineAsEnterDoes", keys("Secret1") + kCtrlJ, Entry::entered, "Secret1"}),
    [](const ::testing::TestParamInfo<Keys>& info) { return std::string(info.param.name); });

TEST(PasswordComparison, FoldsOnlyAToZAsTheDirectoryDoes) {
    EXPECT_TRUE(Typed("Secret1").sameForDirectory(Typed("sECRET1")));
    // A password that is only the beginning of the other is not the same; the length counts.
    EXPECT_FALSE(Typed("Secret1").sameForDirectory(Typed("Secret")));
    EXPECT_FALSE(Typed("Secret1").sameForDirectory(Typed("Secret2")));
    EXPECT_FALSE(Typed("J\x81rgen").sameForDirectory(Typed("J\x9Argen"))) << "u-umlaut and U-umlaut are two bytes";
    EXPECT_TRUE(Typed("").sameForDirectory(Typed("")));
}

TEST(PasswordComparison, AnErasedByteLeavesNoTrace) {
    // After truncate(2) the c must not take part in the comparison, or abc cut to ab would differ
    // from a freshly typed ab.
    Typed p("abc");
    p.truncate(2);
    EXPECT_TRUE(p.sameForDirectory(Typed("ab")));
}

#ifdef DSPASSWD_RATED
// fresh is the password being rated; current and user are what it must not resemble. These cases
// are compiled only where DSPASSWD_RATED is defined.
struct RatingCase {
    const char* name;
    std::string fresh;
    std::string current;
    const char* user;
    bool strong;
};

class Rating : public ::testing::TestWithParam<RatingCase> {};

TEST_P(Rating, RatesTheFormTheDirectoryHashes) {
    dspasswd::Text reason;
    const bool strong =
        dspasswd::rateNewPassword(Typed(GetParam().fresh), Typed(GetParam().current), GetParam().user, reason);
    EXPECT_EQ(strong, GetParam().strong) << reason.view();
    // Holds in both directions: a strong password must leave the reason empty, and a weak one must
    // fill it.
    EXPECT_EQ(reason.view().empty(), GetParam().strong) << "a weak password comes with its reason";
}

// The weak ones differ from current or user only by case or by the form of the name:
// sECRET1-HARBOUR folds to the same text as Secret1-Harbour, and admin-harbour-42 holds Admin
// whether the user is given as CN=Admin.O=Org or Admin.Org.
INSTANTIATE_TEST_SUITE_P(
    Passwords, Rating,
    ::testing::Values(RatingCase{"Strong", "Ample-Harbour-42", "Secret1", "CN=Admin.O=Org", true},
                      RatingCase{"ShorterThanTheMinimum", "Ab1", "Secret1", "CN=Admin.O=Org", false},
                      RatingCase{"TheCurrentOneInAnotherCase", "sECRET1-HARBOUR", "Secret1-Harbour", "CN=Admin", false},
                      RatingCase{"TheUsersNameInLowerCase", "admin-harbour-42", "Secret1", "CN=Admin.O=Org", false},
                      RatingCase{"TheUsersNameTypeless", "admin-harbour-42", "Secret1", "Admin.Org", false}),
    [](const ::testing::TestParamInfo<RatingCase>& info) { return std::string(info.param.name); });
#endif

}  // namespace
