// dspass: changes the directory password of the user who is logged in at this workstation.
#include "command/console.h"
#include "command/key_entry.h"
#include "dsclient.h"

namespace {

constexpr int kFailed = 1;

[[noreturn]] void fail() { dspass::exitWith(kFailed); }

void initialiseClient() {
    int16 ccode = NWCallsInit(nullptr, nullptr);
    dspass::print("NWCallsInit() = ");
    dspass::printHex4(static_cast<uint16>(ccode));
    dspass::print("\n");
    if (ccode != 0) fail();
}

}  // namespace

int main(int, char**) {
    initialiseClient();
    dspass::exitWith(0);
}
