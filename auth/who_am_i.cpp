// Who-am-I: the logged-in user's name, from the login record another program left in the task data store.
#include <cstring>

#include "auth/credential.h"
#include "client/little_endian.h"
#include "dsclient.h"
#include "platform/far_heap.h"

namespace {

constexpr char kPublic[] = "[Public]";
constexpr uint16 kLengthA = 2;
constexpr uint16 kLengthB = 4;
constexpr uint16 kLengthC = 6;

uint16 word(const uint8* p, std::size_t at) { return nwclient::get16(p + at); }

void writePublic(uint32 flags, void* objectName) {
    if (flags & CTX_FLAG_LOCAL_STRINGS) {
        std::memcpy(objectName, kPublic, sizeof kPublic);
        return;
    }
    unicode name[sizeof kPublic];
    for (std::size_t i = 0; i < sizeof kPublic; ++i) name[i] = static_cast<unicode>(kPublic[i]);
    UNICPY(static_cast<unicode*>(objectName), name);
}

}  // namespace

extern "C" int16 GETTDS(uint8** record, uint8** firstPart, uint8** credential, uint8** thirdPart, uint16* got) {
    *record = nullptr;
    uint8 header[LOGIN_RECORD_HEADER_SIZE] = {};
    if (NWREADFROMTDS(LOGIN_RECORD_TAG, sizeof header, 0, header, got) != 0) return DSE_NO_LOGIN_RECORD;

    uint16 total = word(header, 0);
    uint16 parts = static_cast<uint16>(word(header, kLengthA) + word(header, kLengthB) + word(header, kLengthC));
    if (total == 0 || *got < sizeof header || static_cast<uint16>(total + sizeof header) > LOGIN_RECORD_LIMIT ||
        parts != total)
        return DSE_NO_LOGIN_RECORD;
    // total is below 2048 here, so the sum cannot wrap.
    uint16 size = static_cast<uint16>(total + sizeof header);

    auto* block = static_cast<uint8*>(farmalloc(size));
    if (block == nullptr) return DSE_NO_MEMORY;
    *record = block;
    if (NWREADFROMTDS(LOGIN_RECORD_TAG, size, 0, block, got) != 0) {
        farfree(block);
        *record = nullptr;
        return DSE_NO_LOGIN_RECORD;
    }
    uint16 lenA = word(block, kLengthA);
    uint16 lenB = word(block, kLengthB);
    *firstPart = block + sizeof header;
    *credential = block + sizeof header + lenA;
    *thirdPart = block + sizeof header + lenA + lenB;
    return NW_SUCCESS;
}

extern "C" int16 NWDSWhoAmI(NWDSContextHandle context, void* objectName) {
    uint32 flags = 0;
    int16 ccode = NWDSGETCONTEXT(context, CTX_KEY_FLAGS, &flags);
    if (ccode != NW_SUCCESS) return ccode;

    uint8* record = nullptr;
    uint8* firstPart = nullptr;
    uint8* credential = nullptr;
    uint8* thirdPart = nullptr;
    uint16 got = 0;
    if (GETTDS(&record, &firstPart, &credential, &thirdPart, &got) != NW_SUCCESS) {
        writePublic(flags, objectName);
        return NW_SUCCESS;
    }

    // The record is outside input: its name is read only when it lies wholly inside the block.
    // The parts add up to total, so the credential starts inside the block.
    std::size_t room = static_cast<std::size_t>(word(record, 0) - word(record, kLengthA));
    const unicode* name = nullptr;
    ccode = nwauth::credentialNameInside(credential, room) ? APGetDNFromCredential(credential, &name)
                                                           : DSE_AUTH_PRIMITIVE;
    if (ccode == NW_SUCCESS) ccode = GETABBREVIATEDANDTYPELESSNAME(context, flags, name, objectName);
    farfree(record);
    return ccode;
}
