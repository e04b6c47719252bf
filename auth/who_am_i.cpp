// Who-am-I: the logged-in user's name, from the login record another program left in the task data store.
#include <cstring>

#include "auth/credential.h"
#include "client/little_endian.h"
#include "dsclient.h"
#include "runtime/far_heap.h"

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

    // The header is outside input: its sums are formed wide, so parts that add up to total only modulo
    // 64 KiB, or a total whose block size would wrap, are no record.
    const std::size_t total = word(header, 0);
    const std::size_t lenA = word(header, kLengthA);
    const std::size_t lenB = word(header, kLengthB);
    const std::size_t lenC = word(header, kLengthC);
    const std::size_t size = total + sizeof header;
    if (total == 0 || *got < sizeof header || size > LOGIN_RECORD_LIMIT || lenA + lenB + lenC != total)
        return DSE_NO_LOGIN_RECORD;

    auto* block = static_cast<uint8*>(farmalloc(size));
    if (block == nullptr) return DSE_NO_MEMORY;
    *record = block;
    // A store that holds fewer bytes than the header claims, or another header by now, gives no record.
    if (NWREADFROMTDS(LOGIN_RECORD_TAG, static_cast<uint16>(size), 0, block, got) != 0 || *got != size ||
        std::memcmp(block, header, sizeof header) != 0) {
        farfree(block);
        *record = nullptr;
        return DSE_NO_LOGIN_RECORD;
    }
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
    // GETTDS held each part inside total, so the credential starts inside the block.
    const std::size_t room = static_cast<std::size_t>(word(record, 0)) - word(record, kLengthA);
    const unicode* name = nullptr;
    ccode = nwauth::credentialNameInside(credential, room) ? APGetDNFromCredential(credential, &name)
                                                           : DSE_AUTH_PRIMITIVE;
    if (ccode == NW_SUCCESS) ccode = GETABBREVIATEDANDTYPELESSNAME(context, flags, name, objectName);
    farfree(record);
    return ccode;
}
