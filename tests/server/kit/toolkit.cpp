/*
 * Builds and opens encrypted blobs over OpenSSL. Data first gets padding and a check value, is
 * then encrypted with RC2 under a secret or block by block with RSA, and is last framed with a
 * 12-byte header; decryption of secret-key blobs undoes these steps in reverse. An envelope joins
 * both kinds: a secret under the public key, then the data under that secret. The key for the RSA
 * side is parsed out of a certificate. Malformed blobs and certificates give an empty result or 0,
 * while a failing RC2 or random call throws.
 */
#include "kit/toolkit.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "auth/keyblob/mac.h"
#include "ds_auth.h"

namespace serverkit {
namespace {

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Little-endian, as u16 reads it: 469 is stored as D5 01. Only the low 16 bits are kept, so
// lengths must stay below 65536.
void put16(Bytes& b, std::size_t at, std::size_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The default provider is loaded by name as well, because loading one explicitly stops OpenSSL
// from falling back to the default by itself.
struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
        if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
        if (standard != nullptr) OSSL_PROVIDER_unload(standard);
    }
};

void providers() {
    static Providers p;
    if (p.legacy == nullptr || p.standard == nullptr) throw std::runtime_error("OpenSSL legacy provider missing");
}

// Works in place on whole 8-byte blocks. OpenSSL's own padding is off, so the output is as long as
// the input and fits the same buffer; a partial block makes the final call fail and this throw.
Bytes rc2(bool encrypt, std::span<const std::uint8_t> secret, Bytes data) {
    providers();
    std::uint8_t key[8] = {};
    keyblob::macRepeat(key, secret, 10);
    const std::uint8_t iv[8] = {};
    // Fetched once: a fetch by name per call was a tenth of a benchmark load's own CPU.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "RC2-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0, e = encrypt ? 1 : 0;
    // The cipher is chosen first without a key, so that the key length and the 64 effective bits
    // are set before the key is scheduled, which depends on both.
    bool ok = cipher != nullptr && ctx != nullptr && EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, e) > 0 &&
              EVP_CIPHER_CTX_set_key_length(ctx, 8) > 0 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, 64, nullptr) > 0 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, e) > 0 && EVP_CIPHER_CTX_set_padding(ctx, 0) > 0 &&
              EVP_CipherUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size())) > 0 &&
              EVP_CipherFinal_ex(ctx, data.data() + n, &m) > 0;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("RC2 failed");
    return data;
}

// Data, padding of u bytes of value u so that data, padding and the 5-byte check fill whole blocks.
Bytes padded(std::span<const std::uint8_t> data, std::size_t block) {
    Bytes s(data.begin(), data.end());
    // At least one padding byte is added, so the reader finds a count. For 16 bytes and block 8, u
    // becomes 3: 16 + 3 + 5 = 24.
    std::size_t u = 1;
    while ((data.size() + u + 5) % block != 0) ++u;
    s.insert(s.end(), u, static_cast<std::uint8_t>(u));
    // The check covers the padding too, so secretKeyDecrypt computes it over all but the last 5
    // bytes.
    std::uint8_t check[5] = {};
    keyblob::macUpdate(check, s);
    s.insert(s.end(), check, check + 5);
    return s;
}

Bytes encryptedBlob(std::uint8_t algorithm, std::size_t plain, const Bytes& cipher) {
    Bytes b(12 + cipher.size(), 0);
    b[0] = 1;
    b[4] = 1;
    b[6] = algorithm;
    put16(b, 8, cipher.size());
    put16(b, 10, plain);
    std::copy(cipher.begin(), cipher.end(), b.begin() + 12);
    return b;
}

// The first item with the tag in a key blob of tagged items closed by its length word and format.
std::optional<Bytes> item(std::span<const std::uint8_t> blob, const char* tag) {
    // The last 8 bytes are the trailer and hold no items. This test also keeps size() - 8 from
    // wrapping around.
    if (blob.size() <= 8) return std::nullopt;
    for (std::size_t at = 0; at + 4 <= blob.size() - 8;) {
        std::size_t length = u16(&blob[at + 2]);
        if (at + 4 + length > blob.size() - 8) return std::nullopt;
        if (blob[at] == tag[0] && blob[at + 1] == tag[1]) return Bytes(&blob[at + 4], &blob[at + 4] + length);
        at += 4 + length;
    }
    return std::nullopt;
}

}  // namespace

Bytes randomBytes(std::size_t n) {
    Bytes b(n);
    if (n != 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
    return b;
}

Bytes passwordHash(std::uint32_t hashId, const std::string& password) {
    Bytes upper(password.begin(), password.end());
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 32);
    Bytes out(16);
    ATB311ENCRYPTPASSWORD(hashId, upper.data(), static_cast<int16>(upper.size()), out.data());
    return out;
}

Bytes secretKeyEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return encryptedBlob(6, data.size(), rc2(true, key, padded(data, 8)));
}

std::optional<Bytes> secretKeyDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> blob) {
    if (blob.size() < 12 || blob[4] != 1 || blob[6] != 6) return std::nullopt;
    std::size_t length = u16(&blob[8]);
    // Whole blocks are required here because rc2 would throw on others, and the minimum of 8
    // leaves room for the check and a padding count.
    if (length < 8 || length % 8 != 0 || 12 + length > blob.size()) return std::nullopt;
    Bytes s = rc2(false, key, Bytes(blob.begin() + 12, blob.begin() + 12 + static_cast<std::ptrdiff_t>(length)));
    std::uint8_t check[5] = {};
    keyblob::macUpdate(check, std::span(s).first(length - 5));
    // Unpadded decryption succeeds under a wrong key as well, so this comparison is what detects
    // one.
    if (!std::equal(check, check + 5, s.end() - 5)) return std::nullopt;
    std::size_t u = s[length - 6];
    // Keeps the subtraction below from wrapping. With length 24 and u 3, 24 - 5 - 3 = 16 bytes of
    // data remain.
    if (u == 0 || u > length - 5) return std::nullopt;
    s.resize(length - 5 - u);
    return s;
}

std::optional<PublicKey> certificateKey(std::span<const std::uint8_t> c) {
    if (c.size() < 26 || c[0] != 1 || c[4] != 4) return std::nullopt;
    std::size_t offset = 26 + u16(&c[10]), length = u16(&c[20]);
    if (length < 10 || offset + length > c.size()) return std::nullopt;
    auto rsa = c.subspan(offset, length);
    if (rsa[4] != 3 || rsa[6] != 1 || 10u + u16(&rsa[8]) > rsa.size()) return std::nullopt;
    auto keyItem = rsa.subspan(10, u16(&rsa[8]));
    // The tag closes the blob, inside the 8-byte trailer that item leaves out of its search.
    if (keyItem.size() < 8 || !std::equal(keyItem.end() - 6, keyItem.end(), "PURSAF")) return std::nullopt;
    auto n = item(keyItem, "NN"), e = item(keyItem, "EN"), bl = item(keyItem, "BL");
    if (!n || !e || !bl || bl->size() != 2) return std::nullopt;
    return PublicKey{u16(bl->data()), *n, *e, Bytes(rsa.begin(), rsa.end())};
}

Bytes publicKeyEncrypt(const PublicKey& key, std::span<const std::uint8_t> data) {
    // For 512 bits these are 63, 55 and 64. A block one byte short of the modulus is a number
    // below it, as RSA needs. A 28-byte secret gets 22 padding bytes and fills one block of 55.
    const std::size_t blockIn = (key.bits - 1) / 8, payload = blockIn - 8, blockOut = (key.bits + 7) / 8;
    Bytes stream = padded(data, payload);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* n = BN_lebin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
    BIGNUM* e = BN_lebin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr);
    BIGNUM* x = BN_new();
    Bytes cipher;
    for (std::size_t at = 0; at < stream.size(); at += payload) {
        Bytes block(blockIn);
        // Each block is this marker, the payload, 2 check bytes and 5 random bytes, 8 more than
        // the payload. The random bytes make equal data encrypt differently each time.
        block[0] = 0x0B;
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), payload, block.begin() + 1);
        std::uint8_t check[2] = {};
        keyblob::macUpdate(check, std::span(block).first(payload + 1));
        block[payload + 1] = check[0];
        block[payload + 2] = check[1];
        Bytes noise = randomBytes(5);
        std::copy(noise.begin(), noise.end(), block.begin() + static_cast<std::ptrdiff_t>(payload + 3));
        BN_lebin2bn(block.data(), static_cast<int>(block.size()), x);
        BN_mod_exp(x, x, e, n, ctx);
        Bytes out(blockOut);
        // Pads with zeros to the full width, so a small result still fills its block.
        BN_bn2lebinpad(x, out.data(), static_cast<int>(out.size()));
        cipher.insert(cipher.end(), out.begin(), out.end());
    }
    BN_free(x);
    BN_free(e);
    BN_free(n);
    BN_CTX_free(ctx);
    return encryptedBlob(9, data.size(), cipher);
}

Bytes seal(const PublicKey& key, std::span<const std::uint8_t> data) { return sealUnder(key, randomBytes(28), data); }

Bytes sealUnder(const PublicKey& key, std::span<const std::uint8_t> secret, std::span<const std::uint8_t> data) {
    Bytes items[2] = {publicKeyEncrypt(key, secret), secretKeyEncrypt(secret, data)};
    Bytes env = {1, 0, 0, 0, 9, 0, 2, 0, 0, 0, 0, 0};
    for (const Bytes& it : items) {
        std::size_t at = env.size();
        env.resize(at + 4);
        put16(env, at, it.size());
        env.insert(env.end(), it.begin(), it.end());
        // Zeros bring the envelope to a multiple of 4, while the length word keeps the item's true
        // size. With a 760-bit key the first item is 12 + 95 = 107 bytes, and 12 + 4 + 107 = 123
        // grows to 124.
        env.resize((env.size() + 3) / 4 * 4, 0);
    }
    // Counts what follows the 12-byte header, which blobSize adds back.
    put16(env, 8, env.size() - 12);
    return env;
}

std::size_t blobSize(std::span<const std::uint8_t> b) {
    if (b.size() < 12 || b[0] > 1) return 0;
    std::size_t size = 0;
    switch (b[4]) {
        case 1: case 9: size = u16(&b[8]) + 12u; break;
        case 3: size = u16(&b[8]) + 10u; break;
        case 4: {
            if (b.size() < 26) return 0;
            // The first four parts are rounded up to even sizes, 5 to 6 for instance; the last is
            // added as it is.
            auto even = [](std::size_t n) { return (n + 1) / 2 * 2; };
            size = even(u16(&b[16])) + even(u16(&b[18])) + even(u16(&b[20])) + even(u16(&b[22])) + u16(&b[24]) + 26u;
            break;
        }
        default: return 0;
    }
    // A blob whose header promises more bytes than are present counts as incomplete.
    return size <= b.size() ? size : 0;
}

}  // namespace serverkit
