// Fuzzes every reader of outside blobs: the key blob readers, the certificate lookup and the public-key
// encryption that reads the key found there, and secret-key decryption of a blob that passed
// APValidateData, as the callers do. The first byte picks the reader; each blob sits in a buffer of
// exactly its size. Every input meets the toolkit as a program starts with it: generator, random
// source, key numbers and error record as at start, entropy fixed and the clock standing still.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "auth/keyblob/key_variables.h"
#include "auth/toolkit/os_entropy.h"
#include "auth/toolkit/random_source.h"
#include "ds_auth.h"
#include "fuzz/support/still_clock.h"
#include "platform/machine.h"

namespace {

bool fixedEntropy(std::span<std::uint8_t> out) {
    std::memset(out.data(), 0x5A, out.size());
    return true;
}

ATBKeyObject outside(std::vector<uint8_t>& blob) {
    ATBKeyObject key{};
    key.blob = blob.data();
    key.blobLength = static_cast<uint16>(blob.size() > 0xFFFF ? 0xFFFF : blob.size());
    key.fromOutside = 1;
    return key;
}

// Bare DOS under a clock that stands still, for the whole run.
bool startWorkstation() {
    platform::testing::startBareMachine();
    static const dsfuzz::StillClock clock;
    return true;
}

void startToolkit() {
    ATBSEEDRANDOMGENERATOR(0);  // back to its start value
    toolkit::randomSourceResetForTesting();
    keyblob::keyVariables() = keyblob::KeyVariables{};
    ATBCLEARTOOLKITERROR();
    toolkit::setEntropySourceForTesting(fixedEntropy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = startWorkstation();
    (void)started;
    if (size < 1 || size > 0xFFFF) return 0;
    startToolkit();
    const uint8_t mode = data[0] % 5;
    std::vector<uint8_t> blob(data + 1, data + size);
    switch (mode) {
        case 0: {  // an RSA key item as the toolkit reads it
            ATBKeyObject key = outside(blob);
            if (ATB041(&key) == TK_OK) {
                if (key.keyClass == ATB_CLASS_RSA_PUBLIC) ATB039(&key);
                if (key.keyClass == ATB_CLASS_RSA_PRIVATE) ATB038(&key);
            }
            ATBKeyObject asPrivate = outside(blob);
            asPrivate.keyClass = ATB_CLASS_RSA_PRIVATE;
            asPrivate.algorithm = ATB_ALG_RSA;
            asPrivate.bits = 512;
            ATB038(&asPrivate);
            break;
        }
        case 1: {  // the item accessors
            const uint16 n = static_cast<uint16>(blob.size());
            uint8 buffer[106];
            uint16 words[53];
            uint16 length = 0;
            for (const char* tag : {"BV", "BC", "BA", "BL", "NN", "EN", "KV", "MA"}) {
                F_GET_ITEM(blob.data(), n, tag, &length, buffer, sizeof buffer);
                F_GET_ITEM_WORDS(blob.data(), n, tag, &length, words, sizeof words);
                F_GET_WORD_ITEM(blob.data(), n, tag, &length);
            }
            ATBKeyObject secret = outside(blob);
            secret.algorithm = ATB_ALG_RC2;
            secret.bits = 64;
            uint8 value[8];
            SET_KEY_SECRET(&secret, value);
            break;
        }
        case 2: {  // a certificate: its public key, then an envelope sealed with it
            if (APValidateData(static_cast<uint16>(blob.size()), blob.data()) != 0) break;
            const uint8* publicKey = nullptr;
            if (APGetPublicKeyFromCertificate(blob.data(), &publicKey) != 0) break;
            uint8* envelope = nullptr;
            const uint8 payload[28] = {1, 2, 3};
            if (APEncryptWithPublicKey(publicKey, sizeof payload, payload, &envelope) == 0) APfree(envelope);
            break;
        }
        case 3: {  // a secret-key blob from a reply: 16 key bytes, then the blob
            if (blob.size() < 16) break;
            std::vector<uint8_t> key(blob.begin(), blob.begin() + 16);
            std::vector<uint8_t> encrypted(blob.begin() + 16, blob.end());
            if (APValidateData(static_cast<uint16>(encrypted.size()), encrypted.data()) != 0) break;
            std::vector<uint8_t> out(ATBGETSKDECRYPTSIZE(encrypted.data()));
            uint16 plainLength = 0;
            if (!out.empty()) ATBDECRYPTWITHSK(encrypted.data(), key.data(), 16, out.data(), &plainLength);
            uint8* plain = nullptr;
            if (APDecryptWithSecretKey(16, key.data(), encrypted.data(), &plainLength, &plain) == 0) APfree(plain);
            break;
        }
        case 4: {  // sizes and the container lookup of any blob that validates
            if (APValidateData(static_cast<uint16>(blob.size()), blob.data()) != 0) break;
            uint16 offset = 0, length = 0;
            for (int16 item = 0; item <= 8; ++item) ATBFINDITEMINPBK(blob.data(), item, &offset, &length);
            ATBGETSKDECRYPTSIZE(blob.data());
            break;
        }
    }
    toolkit::setEntropySourceForTesting(nullptr);
    return 0;
}
