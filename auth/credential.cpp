/*
 * Picks single items out of a credential blob, which is a 22-byte header, an extra field padded to
 * an even length, and then the user's name. ATBFINDITEMINCREDENTIAL checks version and kind and
 * reports where an item lies; APGetDNFromCredential turns that offset into a pointer into the same
 * blob. Neither is told how many bytes there are, so credentialNameInside has to hold for the blob
 * first.
 */
#include "auth/credential.h"

#include <cstring>

#include "client/little_endian.h"
#include "ds_auth_credential.h"

namespace {

constexpr uint8 kCredentialKind = 6;
constexpr uint8 kHighestMajorVersion = 1;

constexpr std::size_t kMajorVersionAt = 0;
constexpr std::size_t kMinorVersionAt = 1;
constexpr std::size_t kKindAt = 4;
constexpr std::size_t kTimesAt = 6;
constexpr std::size_t kExtraLengthAt = 18;
constexpr std::size_t kNameLengthAt = 20;

enum : int16 {
    kFound = 0,
    kBadArgument = -2,
    kNotACredential = -3,
    kVersionTooHigh = -4,
};

uint16 word(const uint8* p, std::size_t at) { return nwclient::get16(p + at); }

// The padding keeps the name at an even offset: an extra length of 5 counts as (5 + 1) & ~1 = 6,
// while 4 stays 4.
uint16 roundedExtra(const uint8* credential) {
    return static_cast<uint16>((word(credential, kExtraLengthAt) + 1) & ~1u);
}

}  // namespace

// The size and version come back through length alone, yet value must still not be null. The times
// need 8 bytes at value and leave length as it was; name and extra store a 16-bit offset there, or
// 0 when the item is empty.
extern "C" int16 ATBFINDITEMINCREDENTIAL(const uint8* credential, int16 item, void* value, uint16* length) {
    if (credential == nullptr || value == nullptr || length == nullptr || item < CREDENTIAL_ITEM_SIZE ||
        item > CREDENTIAL_ITEM_EXTRA)
        return kBadArgument;
    if (credential[kMajorVersionAt] > kHighestMajorVersion) return kVersionTooHigh;
    if (credential[kKindAt] != kCredentialKind) return kNotACredential;

    uint16 extraLength = word(credential, kExtraLengthAt);
    uint16 nameLength = word(credential, kNameLengthAt);
    uint16 offset = 0;
    switch (item) {
        case CREDENTIAL_ITEM_SIZE:
            *length = static_cast<uint16>(nwauth::kCredentialHeaderSize + roundedExtra(credential) + nameLength);
            break;
        case CREDENTIAL_ITEM_VERSION:
            *length = static_cast<uint16>(credential[kMajorVersionAt] << 8 | credential[kMinorVersionAt]);
            break;
        case CREDENTIAL_ITEM_TIMES:
            std::memcpy(value, credential + kTimesAt, 8);
            break;
        case CREDENTIAL_ITEM_NAME:
            *length = nameLength;
            offset = nameLength == 0 ? 0 : static_cast<uint16>(nwauth::kCredentialHeaderSize + roundedExtra(credential));
            std::memcpy(value, &offset, sizeof offset);
            break;
        case CREDENTIAL_ITEM_EXTRA:
            *length = extraLength;
            offset = extraLength == 0 ? 0 : nwauth::kCredentialHeaderSize;
            std::memcpy(value, &offset, sizeof offset);
            break;
    }
    return kFound;
}

extern "C" int16 APGetDNFromCredential(const uint8* credential, const unicode** name) {
    uint16 offset = 0;
    uint16 length = 0;
    // An empty name counts as a failure, and *name is then left unwritten.
    if (ATBFINDITEMINCREDENTIAL(credential, CREDENTIAL_ITEM_NAME, &offset, &length) != kFound || length == 0)
        return DSE_AUTH_PRIMITIVE;
    *name = reinterpret_cast<const unicode*>(credential + offset);
    return NW_SUCCESS;
}

namespace nwauth {

bool credentialNameInside(const uint8* credential, std::size_t room) {
    if (room < kCredentialHeaderSize) return false;
    uint16 nameLength = word(credential, kNameLengthAt);
    std::size_t nameAt = kCredentialHeaderSize + roundedExtra(credential);
    // Testing nameAt first keeps the subtraction from wrapping. With 5 extra bytes the name starts
    // at 22 + 6 = 28, so a room of 40 takes a name of 12 bytes but not 13.
    if (nameAt > room || nameLength > room - nameAt) return false;
    // The name is read to its zero unit, which must lie within the item; what follows it there (an
    // odd padding byte, further units) is not read.
    const uint8* name = credential + nameAt;
    for (std::size_t at = 0; at + sizeof(unicode) <= nameLength; at += sizeof(unicode))
        if (name[at] == 0 && name[at + 1] == 0) return true;
    return false;
}

}  // namespace nwauth
