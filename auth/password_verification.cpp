// Password verification without a login: the server's fresh challenge encrypted under the password's
// hash, sealed with the server's public key (verb 56). Neither the password nor its hash leaves here.
#include "auth/login_exchange.h"
#include "auth/toolkit/wipe.h"
#include "directory/far_block.h"
#include "dscodes.h"
#include "ds_directory.h"
#include "ds_requests.h"

namespace {

constexpr uint32 kVerifyVersion = 1;
constexpr uint16 kBufferSize = 4096;
constexpr uint16 kChallengeSize = 4;

// The reply overwrites the request in the same buffer and is not looked at: the completion code
// alone tells whether the password was right.
int16 sendVerifyRequest(uint16 conn, uint32 entryId, const uint8* envelope) {
    FarBlock block(kBufferSize);
    if (!block.ok()) return DSE_AUTH_NO_MEMORY;
    uint8* buffer = block.as<uint8>();
    uint16 length = 0;
    // The buffer size is only the ceiling for writing; the request goes out with the length that
    // was really written.
    int16 rc = nwauth::writeSealedRequest(buffer, kBufferSize, {kVerifyVersion, entryId}, envelope, length);
    if (rc != NW_SUCCESS) return rc;
    return GLOBALREQUEST(conn, NDS_VERB_VERIFY_PASSWORD, length, buffer, kBufferSize, nullptr, buffer);
}

}  // namespace

extern "C" {

// Returns NW_SUCCESS only when every step and the final request succeed, so a wrong password and a
// failed step both come back as a nonzero code. The password is left upper-cased in the caller's
// buffer.
int16 VERIFYPASSWORD(NWDSContextHandle context, const unicode* canonicalName, char* password) {
    if (canonicalName == nullptr || password == nullptr) return DSE_NULL_POINTER;
    nwauth::Login login{};
    uint8 hash[NDS_PASSWORD_HASH_SIZE];
    // Set up before the hash is filled in, so every return below wipes it.
    toolkit::WipeOnExit wipeHash(hash);
    int16 rc = nwauth::beginLoginWithHash(context, canonicalName, password, login, hash);
    if (rc != NW_SUCCESS) return rc;
    uint8 challenge[kChallengeSize];
    nwauth::challengeBytes(login.challenge, challenge);
    nwauth::ApBlock encryptedChallenge;
    // The hash serves as the secret key, so the server can check the result against the challenge
    // it issued without the hash being sent.
    rc = APEncryptWithSecretKey(sizeof hash, hash, kChallengeSize, challenge,
                                encryptedChallenge.receive(ATBGETSKENCRYPTSIZE(kChallengeSize)));
    if (rc != NW_SUCCESS) return rc;

    nwauth::ApBlock certificate;
    // Points into the certificate, which therefore has to stay in scope until the envelope is
    // sealed.
    const uint8* publicKey = nullptr;
    if (rc = nwauth::serverPublicKey(context, login.conn, certificate, publicKey); rc != NW_SUCCESS) return rc;
    nwauth::ApBlock envelope;
    // A wipe length of 0 is enough for the envelope: it holds ciphertext only.
    rc = APEncryptWithPublicKey(publicKey, static_cast<int16>(APDataSize(encryptedChallenge.get())),
                                encryptedChallenge.get(), envelope.receive(0));
    if (rc != NW_SUCCESS) return rc;
    return sendVerifyRequest(login.conn, login.entryId, envelope.get());
}

// Brings the name into canonical form for VERIFYPASSWORD; the unnamed 32-bit argument is ignored.
int16 NWDSVerifyObjectPassword(NWDSContextHandle context, uint32, const void* objectName, char* password) {
    unicode canonical[NWDS_MAX_DN_CHARS + 1];
    if (int16 rc = GETCANONICALIZEDNAME(context, objectName, canonical); rc != NW_SUCCESS) return rc;
    return VERIFYPASSWORD(context, canonical, password);
}

}  // extern "C"
