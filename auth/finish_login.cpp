// Finish login: the challenge encrypted under the password hash proves the hash, sealed with a fresh
// nonce and pad; the server answers with the user's private key, encrypted under the hash, masked with
// the pad and wrapped under the encrypted challenge.
#include <cstring>

#include "client/little_endian.h"
#include "auth/login_exchange.h"
#include "auth/toolkit/wipe.h"
#include "dscodes.h"
#include "ds_auth_credential.h"
#include "ds_requester.h"
#include "ds_requests.h"

namespace {

using nwauth::ApBlock;

constexpr uint32 kFinishLoginVersion = 2;
constexpr uint32 kValuesWanted = 0;
constexpr uint32 kNoValuesWanted = 1;
constexpr uint16 kBufferSize = 4096;
constexpr uint16 kChallengeSize = 4;
constexpr uint16 kProofHeader = 4 + 4 + NDS_LOGIN_PAD_SIZE + 4;  // nonce, pad length, pad, challenge length

// What this exchange drew and must find again; wiped when the exchange ends.
struct Secrets {
    uint8 nonce[4];
    uint8 pad[NDS_LOGIN_PAD_SIZE];
};

// The nonce sent in the proof and the one compared in unmaskKey both go through this conversion,
// so they match whatever the byte order of the host.
uint32 le32(const uint8 (&bytes)[4]) { return nwclient::get32(bytes); }

// The login proof, sealed with the server's key.
int16 sealProof(const uint8* serverPublicKey, const Secrets& secrets, const uint8* encryptedChallenge,
                ApBlock& envelope) {
    // The encrypted challenge is a blob of variable size, so the proof is sized from it, and the
    // same size is the write limit and the length that gets encrypted.
    const uint16 c = APDataSize(encryptedChallenge);
    const uint16 size = static_cast<uint16>(kProofHeader + c);
    toolkit::SecretBlock proof(size);
    if (!proof.ok()) return DSE_NO_MEMORY;
    uint8* cursor = proof.data();
    uint8* limit = proof.data() + size;
    int16 rc = WPutInt32(&cursor, limit, le32(secrets.nonce));
    if (rc == NW_SUCCESS) rc = WPutData(&cursor, limit, NDS_LOGIN_PAD_SIZE, secrets.pad);
    if (rc == NW_SUCCESS) rc = WPUTAPDATA(&cursor, limit, encryptedChallenge);
    if (rc != NW_SUCCESS) return rc;
    return APEncryptWithPublicKey(serverPublicKey, static_cast<int16>(size), proof.data(), envelope.receive(0));
}

// The reply values and the reply blob, decrypted under the encrypted challenge.
int16 exchange(uint16 conn, uint32 entryId, bool valuesWanted, const ApBlock& envelope,
               const uint8* encryptedChallenge, uint32& first, uint32& second, ApBlock& content,
               uint16& contentLength, bool& successWithReply) {
    // One buffer carries the request out and the reply in, so nothing of the request can be read
    // after GLOBALREQUEST. The blob found in the reply points into this buffer and has to be
    // decrypted before the function returns.
    toolkit::SecretBlock buffer(kBufferSize);
    if (!buffer.ok()) return DSE_AUTH_NO_MEMORY;
    uint16 requestLength = 0;
    int16 rc = nwauth::writeSealedRequest(buffer.data(), kBufferSize,
                                          {kFinishLoginVersion, valuesWanted ? kValuesWanted : kNoValuesWanted, entryId},
                                          envelope.get(), requestLength);
    if (rc != NW_SUCCESS) return rc;

    uint16 length = 0;
    rc = GLOBALREQUEST(conn, NDS_VERB_FINISH_LOGIN, requestLength, buffer.data(), kBufferSize, &length, buffer.data());
    // This status also means success. It is kept in a flag because rc is reused below, and
    // GETPRIVATEKEY hands it back to its caller at the end.
    successWithReply = rc == DSE_SUCCESS_WITH_REPLY;
    if (rc != NW_SUCCESS && !successWithReply) return rc;

    uint8* cursor = buffer.data();
    // The limit leaves out the 4 completion bytes: a length of 104 gives 100 readable bytes, and a
    // length of 4 or less gives none.
    uint8* limit = nwauth::replyEnd(buffer.data(), kBufferSize, length);
    uint8* blob = nullptr;
    rc = WGetInt32(&cursor, limit, &first);
    if (rc == NW_SUCCESS) rc = WGetInt32(&cursor, limit, &second);
    if (rc == NW_SUCCESS) rc = WGETAPDATA(&cursor, limit, &blob);
    if (rc != NW_SUCCESS) return rc;
    // The whole encrypted challenge blob, not just the data in it, serves as the secret key here.
    // WGETAPDATA has already validated the reply blob, which has to come before its decrypted size
    // is asked for.
    return APDecryptWithSecretKey(static_cast<int16>(APDataSize(encryptedChallenge)), encryptedChallenge, blob,
                                  &contentLength, content.receive(ATBGETSKDECRYPTSIZE(blob)));
}

// The nonce must come back and the masked key field fit the pad; the key, unmasked, is a blob.
int16 unmaskKey(uint8* content, uint16 contentLength, Secrets& secrets, uint8*& key, uint16& keyLength) {
    // The key returned by this function points into content and is unmasked in place, so the
    // caller must keep content alive for as long as it uses the key.
    uint8* cursor = content;
    uint8* limit = content + contentLength;
    uint32 nonce = 0;
    uint32 k = 0;
    // The bound on k must hold before the XOR below, which takes one pad byte for each key byte. A
    // short message, a wrong nonce and an oversized key all give the same error.
    if (WGetInt32(&cursor, limit, &nonce) != NW_SUCCESS || WGetData(&cursor, limit, &k, &key) != NW_SUCCESS ||
        nonce != le32(secrets.nonce) || k > NDS_LOGIN_PAD_SIZE)
        return DSE_FINISH_LOGIN_CHECK;
    // What else reads these is none of ours; a failed write changes nothing here.
    NWWRITETOTDS(LOGIN_RECORD_TAG, NDS_LOGIN_PAD_TDS_BYTES, NDS_LOGIN_PAD_TDS_OFFSET, secrets.pad);
    keyLength = static_cast<uint16>(k);
    // The sender masked the key with this same pad, so a second XOR restores it.
    APXorData(static_cast<int16>(keyLength), secrets.pad, key);
    return APValidateData(keyLength, key) == NW_SUCCESS ? NW_SUCCESS : DSE_FINISH_LOGIN_CHECK;
}

}  // namespace

// Peels three layers off the private key in turn: exchange removes the encryption under the
// encrypted challenge, unmaskKey removes the pad, and the last decryption removes the one under
// the password hash. On failure *privateKey stays null; on success the caller owns the block.
extern "C" int16 GETPRIVATEKEY(uint16 connHandle, const uint8* serverPublicKey, uint32 loginChallenge,
                               uint32 entryId, const uint8* passwordHash, uint32* firstValue, uint32* secondValue,
                               uint8** privateKey) {
    if (privateKey != nullptr) *privateKey = nullptr;
    if (serverPublicKey == nullptr || passwordHash == nullptr) return DSE_NULL_POINTER;
    uint32 localFirst = 0;
    uint32 localSecond = 0;
    // The server is asked for values only if firstValue is given, and secondValue alone is
    // ignored. Both may already be written when a later step fails, so they count only on success.
    const bool valuesWanted = firstValue != nullptr;
    uint32& first = valuesWanted ? *firstValue : localFirst;
    uint32& second = valuesWanted && secondValue != nullptr ? *secondValue : localSecond;

    Secrets secrets;
    // Set up before the random bytes are drawn, so each early return below wipes them too.
    toolkit::WipeOnExit wipeSecrets(secrets);
    APGetRandom(sizeof secrets.nonce, secrets.nonce);
    APGetRandom(sizeof secrets.pad, secrets.pad);

    uint8 challenge[kChallengeSize];
    nwauth::challengeBytes(loginChallenge, challenge);
    // Has two uses: it is sealed into the proof, and it is the key that opens the reply. It must
    // therefore outlive the call to exchange.
    ApBlock encryptedChallenge;
    int16 rc = APEncryptWithSecretKey(NDS_PASSWORD_HASH_SIZE, passwordHash, kChallengeSize, challenge,
                                      encryptedChallenge.receive(ATBGETSKENCRYPTSIZE(kChallengeSize)));
    if (rc != NW_SUCCESS) return rc;
    ApBlock envelope;
    if (rc = sealProof(serverPublicKey, secrets, encryptedChallenge.get(), envelope); rc != NW_SUCCESS) return rc;

    ApBlock content;
    uint16 contentLength = 0;
    bool successWithReply = false;
    rc = exchange(connHandle, entryId, valuesWanted, envelope, encryptedChallenge.get(), first, second, content,
                  contentLength, successWithReply);
    if (rc != NW_SUCCESS) return rc;

    uint8* masked = nullptr;
    uint16 maskedLength = 0;
    // masked points into content, so content must not be released before the decryption below has
    // read it.
    if (rc = unmaskKey(content.get(), contentLength, secrets, masked, maskedLength); rc != NW_SUCCESS) return rc;
    ApBlock key;
    uint16 keyLength = 0;
    rc = APDecryptWithSecretKey(NDS_PASSWORD_HASH_SIZE, passwordHash, masked, &keyLength,
                                key.receive(ATBGETSKDECRYPTSIZE(masked)));
    if (rc != NW_SUCCESS) return rc;
    // The size of the key is read from the blob itself on the way out, so the blob must be valid
    // first.
    if (APValidateData(keyLength, key.get()) != NW_SUCCESS) return DSE_FINISH_LOGIN_CHECK;

    // The block was allocated for the decrypted size, which can exceed the blob. releaseKeeping
    // wipes the bytes past the blob and gives up ownership, so the key is not freed here.
    if (privateKey != nullptr) *privateKey = key.releaseKeeping(APDataSize(key.get()));
    return successWithReply ? DSE_SUCCESS_WITH_REPLY : NW_SUCCESS;
}
