// What login, verification and change share: blocks the AP layer allocated, held and wiped over their
// whole allocation; replies read only as far as they arrived; the sealed requests; the steps every
// exchange begins with.
#pragma once

#include <initializer_list>

#include "ds_auth.h"
#include "ds_password.h"
#include "dstypes.h"

namespace nwauth {

// A block an AP call allocated, wiped over the bytes it may hold a secret in and released when the scope
// ends (a wipe length of 0 releases it as it is: it holds nothing secret).
class ApBlock {
public:
    ApBlock() = default;
    ~ApBlock() { reset(); }
    ApBlock(const ApBlock&) = delete;
    ApBlock& operator=(const ApBlock&) = delete;

    // The out pointer for an AP call that allocates up to `wipe` bytes.
    uint8** receive(uint16 wipe) {
        reset();
        wipe_ = wipe;
        return &block_;
    }
    void adopt(uint8* block, uint16 wipe) {
        reset();
        block_ = block;
        wipe_ = wipe;
    }
    uint8* get() const { return block_; }
    // Hands the block over with every byte from `keep` on wiped, so its new owner wipes `keep` bytes.
    uint8* releaseKeeping(uint16 keep);
    void reset();

private:
    uint8* block_ = nullptr;
    uint16 wipe_ = 0;
};

// The end of the reply data that arrived in a buffer of `capacity` bytes: the reported message length
// less its completion code, and never past the buffer.
uint8* replyEnd(uint8* data, uint16 capacity, uint16 messageLength);

// Writes the fields, then the envelope as AP data, from the start of the buffer; the request's length.
int16 writeSealedRequest(uint8* buffer, uint16 size, std::initializer_list<uint32> fields, const uint8* envelope,
                         uint16& length);

// Upper-cases the password in place (DStoupper) and hashes its bytes under the ID; its length in bytes.
// False when it is too long for the hash to take.
bool hashUpperCased(uint32 hashId, char* password, uint8 (&hash)[NDS_PASSWORD_HASH_SIZE], uint32& length);

// The user's entry and the login begun there.
struct Login {
    uint16 conn;
    uint32 entryId;
    uint32 hashId;
    uint32 challenge;
};
int16 resolveAndBeginLogin(NWDSContextHandle context, const unicode* canonicalName, Login& login);
// The same, then the password hashed under the entry's hash ID (upper-cased in place, hashUpperCased).
int16 beginLoginWithHash(NWDSContextHandle context, const unicode* canonicalName, char* password, Login& login,
                         uint8 (&hash)[NDS_PASSWORD_HASH_SIZE]);

// The certificate of the server on the connection and the public key inside it (pointing into it).
int16 serverPublicKey(NWDSContextHandle context, uint16 conn, ApBlock& certificate, const uint8*& publicKey);

// The challenge as the 4 bytes it came in.
void challengeBytes(uint32 challenge, uint8 (&bytes)[4]);

}  // namespace nwauth
