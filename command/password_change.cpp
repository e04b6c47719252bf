// The command's steps. Each step prints its trace and answers whether the run goes on; the run reads as
// the calls it makes, and every way out wipes the passwords and releases what the run holds.
#include "command/password_change.h"

#include <array>
#include <string_view>

#include "command/console.h"
#include "command/key_entry.h"
#include "dsclient.h"

namespace dspass {
namespace {

constexpr int kFailed = 1;
constexpr int16 kAllCategories = 0;
constexpr uint32 kNoOptions = 0;
constexpr std::size_t kObjectNameSize = 257;  // who-am-I writes up to 256 characters and a terminator

using Password = std::array<char, kPasswordBufferSize>;

struct Run {
    LCONV lconvInfo{};
    Password originalPassword{};
    Password newPassword{};
    std::array<char, kObjectNameSize> objectName{};
    NWDSContextHandle dContext = 0;
    bool tablesLoaded = false;
    bool contextCreated = false;
};

// A trace that cannot be written ends the run: the user must never miss a code.
bool printCode(std::string_view before, int16 ccode, std::string_view after) {
    return print(before) && printHex4(static_cast<uint16>(ccode)) && print(after);
}

// The trace of a directory call that failed, which ends the run either way.
bool failed(std::string_view call, int16 ccode) {
    printCode(call, ccode, "");
    return false;
}

bool initialiseClient() {
    int16 ccode = NWCallsInit(nullptr, nullptr);
    return printCode("NWCallsInit() = ", ccode, "\n") && ccode == 0;
}

bool setUpLocale(Run& run) {
    NWLSETLOCALE(kAllCategories, "");
    if (!print("\nNWLsetl.. OK")) return false;
    NWLLOCALECONV(&run.lconvInfo);
    return print("\nCountry ID = ") && printDecimal(run.lconvInfo.country_id, 3) && print(", Code Page = ") &&
           printDecimal(run.lconvInfo.code_page, 4) && print("\n");
}

bool loadUnicodeTables(Run& run) {
    int16 ccode = NWInitUnicodeTables(run.lconvInfo.country_id, run.lconvInfo.code_page);
    run.tablesLoaded = true;  // released on every later path, failed or not
    return printCode("NWInitUnicodeTables() = ", ccode, "\n") && ccode == 0;
}

bool createContext(Run& run) {
    run.dContext = NWDSCreateContext();
    run.contextCreated = run.dContext != NWDS_CONTEXT_FAILED;
    return printCode("NWDSCreateContext() = ", static_cast<int16>(run.dContext & 0xFFFF), "\n") && run.contextCreated;
}

bool enterPassword(std::string_view prompt, Password& password) {
    password[0] = '\0';
    if (!print(prompt)) return false;
    switch (readPassword(password)) {
        case KeyEntry::entered:
            return true;
        case KeyEntry::tooLong:
            print("\nPassword longer than 127 characters; nothing was sent.\n");
            dropRestOfLine();
            return false;
        case KeyEntry::inputEnded:
            print("\nInput ended before Enter; nothing was sent.\n");
            return false;
    }
    return false;
}

bool announceChange() { return print("\nAttempting Change User password... \n"); }

bool learnWhoIsLoggedIn(Run& run) {
    int16 ccode = NWDSWhoAmI(run.dContext, run.objectName.data());
    return ccode == 0 || failed("\nNWDSWhoAmI returned: ", ccode);
}

bool verifyOriginalPassword(Run& run) {
    int16 ccode = NWDSVerifyObjectPassword(run.dContext, kNoOptions, run.objectName.data(), run.originalPassword.data());
    return ccode == 0 || failed("\nNWDSVerifyObjectPassword returned: ", ccode);
}

bool storeNewPassword(Run& run) {
    int16 ccode = NWDSChangeObjectPassword(run.dContext, kNoOptions, run.objectName.data(),
                                           run.originalPassword.data(), run.newPassword.data());
    return ccode == 0 || failed("\nNWDSChangeObjectPassword returned: ", ccode);
}

int finish(Run& run, bool changed) {
    APWipe(run.originalPassword.data(), run.originalPassword.size());
    APWipe(run.newPassword.data(), run.newPassword.size());
    int status = changed ? 0 : kFailed;
    if (run.tablesLoaded) NWFREEUNICODETABLES();
    if (run.contextCreated) {
        int16 released = NWDSFREECONTEXT(run.dContext);
        if (status == 0) status = released;
    }
    return status;
}

}  // namespace

int changePassword() {
    Run run;
    const bool changed = initialiseClient() && setUpLocale(run) && loadUnicodeTables(run) && createContext(run) &&
                         enterPassword("\nOriginal Password: ", run.originalPassword) && announceChange() &&
                         learnWhoIsLoggedIn(run) && verifyOriginalPassword(run) &&
                         enterPassword("\nNew Password: ", run.newPassword) && storeNewPassword(run);
    return finish(run, changed);
}

}  // namespace dspass
