// dspass: changes the directory password of the user who is logged in at this workstation.
// main reads as the calls it makes; every path out wipes the passwords and releases what it holds.
#include <array>

#include "command/console.h"
#include "command/key_entry.h"
#include "dsclient.h"

namespace {

constexpr int kFailed = 1;
constexpr int16 kAllCategories = 0;
constexpr std::size_t kObjectNameSize = 257;  // who-am-I writes up to 256 characters and a terminator

struct Run {
    LCONV lconvInfo{};
    std::array<char, dspass::kPasswordBufferSize> originalPassword{};
    std::array<char, dspass::kPasswordBufferSize> newPassword{};
    std::array<char, kObjectNameSize> objectName{};
    NWDSContextHandle dContext = 0;
    bool tablesLoaded = false;
    bool contextCreated = false;
};

Run run;

[[noreturn]] void finish(int status);

// A trace that cannot be written ends the run: the user must never miss a code.
void say(bool written) {
    if (!written) finish(kFailed);
}

void printCode(std::string_view before, int16 ccode, std::string_view after) {
    say(dspass::print(before));
    say(dspass::printHex4(static_cast<uint16>(ccode)));
    say(dspass::print(after));
}

[[noreturn]] void finish(int status) {
    APWipe(run.originalPassword.data(), run.originalPassword.size());
    APWipe(run.newPassword.data(), run.newPassword.size());
    if (run.tablesLoaded) NWFREEUNICODETABLES();
    if (run.contextCreated) {
        int16 released = NWDSFREECONTEXT(run.dContext);
        if (status == 0) status = released;
    }
    dspass::exitWith(status);
}

void initialiseClient() {
    int16 ccode = NWCallsInit(nullptr, nullptr);
    printCode("NWCallsInit() = ", ccode, "\n");
    if (ccode != 0) finish(kFailed);
}

void setUpLocale() {
    NWLSETLOCALE(kAllCategories, "");
    say(dspass::print("\nNWLsetl.. OK"));
    NWLLOCALECONV(&run.lconvInfo);
    say(dspass::print("\nCountry ID = "));
    say(dspass::printDecimal(run.lconvInfo.country_id, 3));
    say(dspass::print(", Code Page = "));
    say(dspass::printDecimal(run.lconvInfo.code_page, 4));
    say(dspass::print("\n"));
}

void loadUnicodeTables() {
    int16 ccode = NWInitUnicodeTables(run.lconvInfo.country_id, run.lconvInfo.code_page);
    run.tablesLoaded = true;  // released on every later path, failed or not
    printCode("NWInitUnicodeTables() = ", ccode, "\n");
    if (ccode != 0) finish(kFailed);
}

void createContext() {
    run.dContext = NWDSCreateContext();
    printCode("NWDSCreateContext() = ", static_cast<int16>(run.dContext & 0xFFFF), "\n");
    if (run.dContext == NWDS_CONTEXT_FAILED) finish(kFailed);
    run.contextCreated = true;
}

void readPassword(std::string_view prompt, std::array<char, dspass::kPasswordBufferSize>& password) {
    password[0] = '\0';
    say(dspass::print(prompt));
    switch (dspass::readPassword(password)) {
        case dspass::KeyEntry::entered:
            return;
        case dspass::KeyEntry::tooLong:
            dspass::print("\nPassword longer than 127 characters; nothing was sent.\n");
            break;
        case dspass::KeyEntry::inputEnded:
            dspass::print("\nInput ended before Enter; nothing was sent.\n");
            break;
    }
    finish(kFailed);
}

void learnWhoIsLoggedIn() {
    int16 ccode = NWDSWhoAmI(run.dContext, run.objectName.data());
    if (ccode != 0) {
        printCode("\nNWDSWhoAmI returned: ", ccode, "");
        finish(kFailed);
    }
}

}  // namespace

int main(int, char**) {
    initialiseClient();
    setUpLocale();
    loadUnicodeTables();
    createContext();
    readPassword("\nOriginal Password: ", run.originalPassword);
    say(dspass::print("\nAttempting Change User password... \n"));
    learnWhoIsLoggedIn();
    // Verification and the change itself are not in this build: say so rather than claim success.
    dspass::print("\nPassword verification is not available in this build; nothing was changed.\n");
    finish(kFailed);
}
