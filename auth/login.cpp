// Logging in at the workstation: the password proved to the server that holds the entry through the
// begin and finish login exchange, and only then the login record left in the task data store, where
// who-am-I finds it. Logging out wipes the record.
#include "auth/login_exchange.h"
#include "auth/primitives/random.h"
#include "auth/toolkit/wipe.h"
#include "client/little_endian.h"
#include "dsclient.h"

namespace {

// The parts around the credential belong to connection authentication, which reads them, not this
// system: a session key and 8 further bytes, both fresh and random.
constexpr uint16 kFirstPartSize = 16;
constexpr uint16 kThirdPartSize = 8;
constexpr uint16 kCredentialHeader = 22;
constexpr uint8 kCredentialMajor = 1;
constexpr uint8 kCredentialKind = 6;
constexpr uint16 kCredentialRandomSize = 4;
constexpr uint32 kHundredthsPerSecond = 100;
constexpr uint32 kValiditySeconds = 8 * 60 * 60;
// The record ends before the bytes key retrieval keeps behind it.
constexpr uint16 kRecordRoom = NDS_LOGIN_PAD_TDS_OFFSET;
constexpr uint16 kEntryRoom = LOGIN_RECORD_LIMIT;
constexpr uint16 kLongestRecord =
    LOGIN_RECORD_HEADER_SIZE + kFirstPartSize + kCredentialHeader + 2 * (NWDS_MAX_DN_CHARS + 1) + kThirdPartSize;
static_assert(kLongestRecord <= kRecordRoom);

void put16(uint8*& at, uint16 v) {
    nwclient::put16(at, v);
    at += 2;
}

void put32(uint8*& at, uint32 v) {
    put16(at, static_cast<uint16>(v));
    put16(at, static_cast<uint16>(v >> 16));
}

// The login record for the canonical name, into a block of at least kLongestRecord bytes; its length, 0 when no
// random bytes could be had.
uint16 buildRecord(const unicode* name, uint8* block) {
    uint16 characters = 0;
    while (name[characters] != 0) ++characters;
    const uint16 nameBytes = static_cast<uint16>(2 * (characters + 1));
    const uint16 credential = static_cast<uint16>(kCredentialHeader + nameBytes);
    const uint16 total = static_cast<uint16>(kFirstPartSize + credential + kThirdPartSize);
    uint8* at = block;
    put16(at, total);
    put16(at, kFirstPartSize);
    put16(at, credential);
    put16(at, kThirdPartSize);
    if (!primitives::generateRandom({at, kFirstPartSize})) return 0;
    at += kFirstPartSize;
    *at++ = kCredentialMajor;
    *at++ = 0;  // minor version
    put16(at, 0);
    *at++ = kCredentialKind;
    *at++ = 0;
    // The credential's times are the login's own: seconds of the day it began, and when it lapses.
    const uint32 now = primitives::timeOfDayHundredths() / kHundredthsPerSecond;
    put32(at, now);
    put32(at, now + kValiditySeconds);
    if (!primitives::generateRandom({at, kCredentialRandomSize})) return 0;
    at += kCredentialRandomSize;
    put16(at, 0);  // no extra item
    put16(at, nameBytes);
    for (uint16 i = 0; i <= characters; ++i) put16(at, name[i]);
    if (!primitives::generateRandom({at, kThirdPartSize})) return 0;
    at += kThirdPartSize;
    return static_cast<uint16>(at - block);
}

// How many bytes the login entry holds now, up to `room`: 0 when there is none. Only a missing
// requester is a failure.
int16 entryLength(uint16 room, uint16& length) {
    length = room;  // not known: all of it
    toolkit::SecretBlock entry(kEntryRoom);
    if (!entry.ok()) return NW_SUCCESS;
    uint16 got = 0;
    const int16 rc = NWREADFROMTDS(LOGIN_RECORD_TAG, kEntryRoom, 0, entry.data(), &got);
    if (rc == NWE_REQUESTER_NOT_LOADED) return rc;
    length = rc != NW_SUCCESS ? 0 : got < room ? got : room;
    return NW_SUCCESS;
}

// Zeroes the entry's bytes from `from` up to `to`.
int16 clearEntry(uint16 from, uint16 to) {
    if (to <= from) return NW_SUCCESS;
    toolkit::SecretBlock zeros(to - from);
    if (!zeros.ok()) return DSE_NO_MEMORY;
    for (uint8& b : zeros.span()) b = 0;
    return NWWRITETOTDS(LOGIN_RECORD_TAG, static_cast<uint16>(to - from), from, zeros.data());
}

}  // namespace

extern "C" {

int16 LOGIN(NWDSContextHandle context, const unicode* canonicalName, char* password) {
    if (canonicalName == nullptr || password == nullptr) return DSE_NULL_POINTER;
    nwauth::Login login{};
    uint8 hash[NDS_PASSWORD_HASH_SIZE];
    toolkit::WipeOnExit wipeHash(hash);
    int16 rc = nwauth::beginLoginWithHash(context, canonicalName, password, login, hash);
    if (rc != NW_SUCCESS) return rc;
    nwauth::ApBlock certificate;
    const uint8* publicKey = nullptr;
    if (rc = nwauth::serverPublicKey(context, login.conn, certificate, publicKey); rc != NW_SUCCESS) return rc;
    // The server hands the private key out only under the right hash; it is not kept here. As with the
    // change, any answer but 0 is no login.
    rc = GETPRIVATEKEY(login.conn, publicKey, login.challenge, login.entryId, hash, nullptr, nullptr, nullptr);
    if (rc != NW_SUCCESS) return rc;

    // One write puts the record in place and wipes what is left of a longer one of an earlier login.
    uint16 before = 0;
    if (rc = entryLength(kRecordRoom, before); rc != NW_SUCCESS) return rc;
    toolkit::SecretBlock record(kRecordRoom);
    if (!record.ok()) return DSE_NO_MEMORY;
    for (uint8& b : record.span()) b = 0;
    const uint16 size = buildRecord(canonicalName, record.data());
    if (size == 0) return DSE_AUTH_PRIMITIVE;
    return NWWRITETOTDS(LOGIN_RECORD_TAG, size > before ? size : before, 0, record.data());
}

int16 NWDSLogin(NWDSContextHandle context, uint32, const void* objectName, char* password) {
    unicode canonical[NWDS_MAX_DN_CHARS + 1];
    if (int16 rc = GETCANONICALIZEDNAME(context, objectName, canonical); rc != NW_SUCCESS) return rc;
    return LOGIN(context, canonical, password);
}

int16 NWDSLogout(void) {
    uint16 length = 0;
    if (int16 rc = entryLength(kEntryRoom, length); rc != NW_SUCCESS) return rc;
    return clearEntry(0, length);
}

}  // extern "C"
