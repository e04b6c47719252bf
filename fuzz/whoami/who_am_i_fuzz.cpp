// Arbitrary login records: who-am-I and its credential lookup must answer with a documented code, read
// nothing outside the record block, write nothing past the 257-unit room and give back every block.
//
// Input: one option byte (bits 0, 1, 2 and 4 the context flags; bit 3 the record's own lookups as well;
// bits 5-7 an allocation to fail), then
// the bytes of task data store entry 110h (none: no entry). The workstation has the VLM requester, name
// context "OU=Sales.O=Org" and the built tables of country 1 and code page 437, all set up once; each
// input replaces only the entry.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "auth/credential.h"
#include "ds_auth_credential.h"
#include "ds_directory.h"
#include "ds_locale.h"
#include "ds_requester.h"
#include "dsclient.h"
#include "dscodes.h"
#include "platform/dos/process.h"
#include "platform/far_heap.h"
#include "platform/machine.h"
#include "platform/requester/requester.h"

namespace {

constexpr std::size_t kRoom = NWDS_MAX_DN_CHARS + 1;
constexpr uint8_t kFlagBits = 0x17;
constexpr uint8_t kLookUpBit = 0x08;
constexpr std::size_t kEntryLimit = LOGIN_RECORD_LIMIT;
constexpr int16 kNotACredential = -3;
constexpr int16 kVersionTooHigh = -4;

void require(bool condition) {
    if (!condition) std::abort();
}

NWDSContextHandle startWorkstation() {
    require(platform::testing::startMachine(
        "Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"OU=Sales.O=Org\"\n"));
    platform::testing::setProgramPath(std::filesystem::path(DSPASS_NLS_DIR).parent_path() / "dspass");
    require(NWCallsInit(nullptr, nullptr) == 0);
    require(NWInitUnicodeTables(1, 437) == 0);
    const NWDSContextHandle h = NWDSCreateContext();
    require(h != NWDS_CONTEXT_FAILED);
    return h;
}

bool allowed(int16 code) {
    return code == 0 || code == DSE_AUTH_PRIMITIVE || code == DSE_DN_TOO_LONG || code == DSE_NO_MEMORY ||
           (code <= DSE_NAME_TEXT_EXPECTED && code >= DSE_NAME_COUNTRY_TOO_LONG) ||
           code == DSE_NAME_DUPLICATE_TYPE || code == RULE_NO_MAPPING;
}

// The record as GETTDS hands it out, and the lookups who-am-I makes on its credential.
void lookUpCredential() {
    uint8* record = nullptr;
    uint8* first = nullptr;
    uint8* credential = nullptr;
    uint8* third = nullptr;
    uint16 got = 0;
    if (GETTDS(&record, &first, &credential, &third, &got) != 0) {
        require(record == nullptr);
        return;
    }
    const std::size_t total = static_cast<std::size_t>(record[0] | record[1] << 8);
    require(got == total + LOGIN_RECORD_HEADER_SIZE);
    require(first == record + LOGIN_RECORD_HEADER_SIZE && first <= credential && credential <= third &&
            third <= record + got);
    const std::size_t room = static_cast<std::size_t>(record + got - credential);
    if (nwauth::credentialNameInside(credential, room)) {
        const unicode* name = nullptr;
        const int16 code = APGetDNFromCredential(credential, &name);
        require(code == 0 || code == DSE_AUTH_PRIMITIVE);
        for (int16 item = CREDENTIAL_ITEM_SIZE; item <= CREDENTIAL_ITEM_EXTRA; ++item) {
            uint8 value[8];
            uint16 length = 0;
            const int16 status = ATBFINDITEMINCREDENTIAL(credential, item, value, &length);
            require(status == 0 || status == kNotACredential || status == kVersionTooHigh);
            if (item == CREDENTIAL_ITEM_NAME && status == 0) require((code == 0) == (length != 0));
        }
    }
    farfree(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const NWDSContextHandle context = startWorkstation();
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const std::size_t entrySize = size - 1 < kEntryLimit ? size - 1 : kEntryLimit;

    // Straight into the requester's store: the write call is not what is fuzzed here.
    platform::requester::TaskDataStore& store = platform::requester::runningRequester()->tds;
    store.erase(LOGIN_RECORD_TAG);
    if (entrySize != 0) require(store.write(LOGIN_RECORD_TAG, 0, {data + 1, entrySize}));

    static uint32 flagsSet = ~0u;
    const uint32 flags = options & kFlagBits;
    if (flags != flagsSet) require(NWDSSETCONTEXT(context, CTX_KEY_FLAGS, &flags) == 0);
    flagsSet = flags;
    const std::size_t liveAtStart = platform::farHeapStats().liveBlocks;

    if ((options & kLookUpBit) != 0) lookUpCredential();
    // Exactly the documented room, so that the sanitizer sees any write past it.
    unicode wide[kRoom];
    char local[kRoom];
    void* out = (flags & CTX_FLAG_LOCAL_STRINGS) != 0 ? static_cast<void*>(local) : wide;
    platform::farHeapFailAt(options >> 5);
    const int16 code = NWDSWhoAmI(context, out);
    platform::farHeapFailAt(0);
    require(allowed(code));
    require(platform::farHeapStats().liveBlocks == liveAtStart);
    return 0;
}
