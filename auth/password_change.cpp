// Password change: the private key fetched under the old hash and re-encrypted under the new one, sent
// with both hashes and the challenge, sealed with the server's public key (verb 55). The new password
// never leaves here, and the private key never in clear.
#include "auth/login_exchange.h"
#include "auth/toolkit/wipe.h"
#include "directory/far_block.h"
#include "dscodes.h"
#include "ds_directory.h"
#include "ds_requests.h"

namespace {

using nwauth::ApBlock;

constexpr uint32 kChangeVersion = 0;
constexpr uint16 kPayloadHeader = 52;  // challenge, old hash, new length, new hash, key length
constexpr uint16 kRequestHeader = 12;

struct Hashes {
    uint8 old[NDS_PASSWORD_HASH_SIZE];
    uint8 fresh[NDS_PASSWORD_HASH_SIZE];
    uint32 newLength;
};

// The change payload, sealed with the server's key.
int16 sealPayload(const uint8* publicKey, uint32 challenge, const Hashes& hashes, const uint8* reencryptedKey,
                  ApBlock& envelope) {
    const uint16 p = APDataSize(reencryptedKey);
    const uint16 size = static_cast<uint16>(kPayloadHeader + p);
    toolkit::SecretBlock payload(size);
    if (!payload.ok()) return DSE_AUTH_NO_MEMORY;
    uint8* cursor = payload.data();
    uint8* limit = payload.data() + size;
    int16 rc = WPutInt32(&cursor, limit, challenge);
    if (rc == NW_SUCCESS) rc = WPutData(&cursor, limit, sizeof hashes.old, hashes.old);
    if (rc == NW_SUCCESS) rc = WPutInt32(&cursor, limit, hashes.newLength);
    if (rc == NW_SUCCESS) rc = WPutData(&cursor, limit, sizeof hashes.fresh, hashes.fresh);
    if (rc == NW_SUCCESS) rc = WPUTAPDATA(&cursor, limit, reencryptedKey);
    if (rc != NW_SUCCESS) return rc;
    return APEncryptWithPublicKey(publicKey, static_cast<int16>(size), payload.data(), envelope.receive(0));
}

int16 sendChangeRequest(uint16 conn, uint32 entryId, const uint8* envelope) {
    const uint16 size = static_cast<uint16>(kRequestHeader + APDataSize(envelope));
    FarBlock block(size);
    if (!block.ok()) return DSE_AUTH_NO_MEMORY;
    uint8* buffer = block.as<uint8>();
    uint16 length = 0;
    int16 rc = nwauth::writeSealedRequest(buffer, size, {kChangeVersion, entryId}, envelope, length);
    if (rc != NW_SUCCESS) return rc;
    return GLOBALREQUEST(conn, NDS_VERB_CHANGE_PASSWORD, length, buffer, 0, nullptr, nullptr);
}

}  // namespace

extern "C" {

int16 CHANGEPASSWORD(NWDSContextHandle context, const unicode* canonicalName, char* oldPassword, char* newPassword) {
    if (canonicalName == nullptr || oldPassword == nullptr || newPassword == nullptr) return DSE_NULL_POINTER;
    nwauth::Login login{};
    int16 rc = nwauth::resolveAndBeginLogin(context, canonicalName, login);
    if (rc != NW_SUCCESS) return rc;
    ApBlock certificate;
    const uint8* publicKey = nullptr;
    if (rc = nwauth::serverPublicKey(context, login.conn, certificate, publicKey); rc != NW_SUCCESS) return rc;

    Hashes hashes;
    toolkit::WipeOnExit wipeHashes(hashes);
    uint32 oldLength = 0;
    if (!nwauth::hashUpperCased(login.hashId, oldPassword, hashes.old, oldLength) ||
        !nwauth::hashUpperCased(login.hashId, newPassword, hashes.fresh, hashes.newLength))
        return DSE_AUTH_PRIMITIVE;

    // Any answer but 0 ends the change here, -223 included: the server did not hand over the key as asked.
    ApBlock privateKey;
    uint8* key = nullptr;
    rc = GETPRIVATEKEY(login.conn, publicKey, login.challenge, login.entryId, hashes.old, nullptr, nullptr, &key);
    privateKey.adopt(key, APDataSize(key));
    if (rc != NW_SUCCESS) return rc;

    ApBlock reencryptedKey;
    const uint16 keySize = APDataSize(privateKey.get());
    rc = APEncryptWithSecretKey(sizeof hashes.fresh, hashes.fresh, static_cast<int16>(keySize), privateKey.get(),
                                reencryptedKey.receive(ATBGETSKENCRYPTSIZE(static_cast<int16>(keySize))));
    if (rc != NW_SUCCESS) return rc;
    ApBlock envelope;
    if (rc = sealPayload(publicKey, login.challenge, hashes, reencryptedKey.get(), envelope); rc != NW_SUCCESS)
        return rc;
    return sendChangeRequest(login.conn, login.entryId, envelope.get());
}

int16 NWDSChangeObjectPassword(NWDSContextHandle context, uint32, const void* objectName, char* oldPassword,
                               char* newPassword) {
    unicode canonical[NWDS_MAX_DN_CHARS + 1];
    if (int16 rc = GETCANONICALIZEDNAME(context, objectName, canonical); rc != NW_SUCCESS) return rc;
    return CHANGEPASSWORD(context, canonical, oldPassword, newPassword);
}

}  // extern "C"
