// Begin login: the user's password-hash ID and a fresh challenge from the server that holds the entry.
#include "auth/login_exchange.h"
#include "dscodes.h"
#include "ds_requests.h"

namespace {

constexpr uint32 kBeginLoginVersion = 0;
// The version and the entry ID, 4 bytes each.
constexpr uint16 kRequestSize = 8;
constexpr uint16 kReplyCapacity = 12;

}  // namespace

namespace nwauth {

// Lowest byte first, whatever the machine's own order: 0x11223344 gives 44 33 22 11.
void challengeBytes(uint32 challenge, uint8 (&bytes)[4]) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8>(challenge >> (8 * i));
}

int16 resolveAndBeginLogin(NWDSContextHandle context, const unicode* canonicalName, Login& login) {
    // Clears the whole struct first, so nothing of an earlier exchange carries over.
    login = Login{NDS_NO_CONNECTION, 0, 0, 0};
    int16 rc = GLOBALRESOLVENAME(context, DS_RESOLVE_FOR_PASSWORD, canonicalName, &login.entryId, nullptr, &login.conn);
    if (rc != NW_SUCCESS) return rc;
    return BEGINLOGIN(login.conn, login.entryId, &login.hashId, &login.challenge);
}

int16 beginLoginWithHash(NWDSContextHandle context, const unicode* canonicalName, char* password, Login& login,
                         uint8 (&hash)[NDS_PASSWORD_HASH_SIZE]) {
    if (int16 rc = resolveAndBeginLogin(context, canonicalName, login); rc != NW_SUCCESS) return rc;
    uint32 length = 0;
    // The only failure is a password over 0x7FFF bytes, and even then the caller's buffer has
    // already been upper-cased.
    return hashUpperCased(login.hashId, password, hash, length) ? NW_SUCCESS : DSE_AUTH_PRIMITIVE;
}

}  // namespace nwauth

extern "C" int16 BEGINLOGIN(uint16 connHandle, uint32 entryId, uint32* passwordHashId, uint32* loginChallenge) {
    if (passwordHashId == nullptr || loginChallenge == nullptr) return DSE_NULL_POINTER;
    // The reply lands where the request was: whatever the reply leaves out must not be read as it.
    alignas(4) uint8 buffer[kReplyCapacity] = {};
    uint8* cursor = buffer;
    // The limit is the request's 8 bytes, not the 12 of the buffer, which is larger only to take
    // the reply.
    int16 rc = WPutInt32(&cursor, buffer + kRequestSize, kBeginLoginVersion);
    if (rc == NW_SUCCESS) rc = WPutInt32(&cursor, buffer + kRequestSize, entryId);
    if (rc != NW_SUCCESS) return rc;

    uint16 length = 0;
    rc = GLOBALREQUEST(connHandle, NDS_VERB_BEGIN_LOGIN, kRequestSize, buffer, kReplyCapacity, &length, buffer);
    if (rc != NW_SUCCESS) return rc;

    cursor = buffer;
    uint8* limit = nwauth::replyEnd(buffer, kReplyCapacity, length);
    // Both fields are read into locals first, so the caller's two values stay untouched unless the
    // whole pair has arrived.
    uint32 hashId = 0;
    uint32 challenge = 0;
    rc = WGetInt32(&cursor, limit, &hashId);
    if (rc == NW_SUCCESS) rc = WGetInt32(&cursor, limit, &challenge);
    if (rc != NW_SUCCESS) return rc;

    *passwordHashId = hashId;
    *loginChallenge = challenge;
    // The server's challenge is also stirred into the AP generator here, before the caller goes on
    // to seal anything in this exchange. It is fed in the byte order it came in, and only once the
    // reply has been read in full.
    uint8 seed[4];
    nwauth::challengeBytes(challenge, seed);
    APSeedRandom(sizeof seed, seed);
    return NW_SUCCESS;
}
