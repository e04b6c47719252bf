/*
 * Wraps OpenSSL so that tests can check RSA and RC2 results against a second implementation. Keys
 * are generated on first request and cached by size and exponent; the other RSA functions work on
 * the EVP_PKEY that the cache owns. Numbers cross this interface little-endian and are reversed
 * where OpenSSL wants big-endian. A failed OpenSSL call that goes through check() throws
 * std::runtime_error naming the step.
 */
#include "kit/openssl_oracle.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace authtest {
namespace {

// RC2 lives in the legacy provider in OpenSSL 3; both are unloaded when the test program ends.
struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly turns off OpenSSL's automatic loading of the default one, so
    // without this line RSA would no longer be found.
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
        OSSL_PROVIDER_unload(legacy);
        OSSL_PROVIDER_unload(standard);
    }
};

void loadProviders() { static Providers providers; }

struct KeyCache {
    std::map<std::pair<unsigned, unsigned long>, OracleKey> keys;
    ~KeyCache() {
        for (auto& [id, key] : keys) EVP_PKEY_free(static_cast<EVP_PKEY*>(key.pkey));
    }
};

// The result has no leading zero bytes, so its length follows the value: 65537 gives 01 00 01. A
// prime or exponent with a small top byte can come out shorter than its neighbours.
Bytes bnLE(const BIGNUM* bn) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2lebinpad(bn, out.data(), static_cast<int>(out.size()));
    return out;
}

// Callers compare with > 0 because many EVP functions report failure with a negative number as
// well as with 0.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

}  // namespace

const OracleKey& oracleKey(unsigned bits, unsigned long exponent) {
    // Has to run before the cache is constructed: statics are destroyed in reverse order, so the
    // keys are freed while their providers are still loaded.
    loadProviders();
    static KeyCache cache;
    auto& keys = cache.keys;
    auto found = keys.find({bits, exponent});
    if (found != keys.end()) return found->second;
    loadProviders();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    check(ctx != nullptr && EVP_PKEY_keygen_init(ctx) > 0, "keygen init");
    check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) > 0, "keygen bits");
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    // A set1 call copies its argument, so e remains ours and is freed below.
    check(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) > 0, "keygen exponent");
    EVP_PKEY* pkey = nullptr;
    check(EVP_PKEY_keygen(ctx, &pkey) > 0, "keygen");
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    // Starting from null makes OpenSSL allocate the number, which the caller then has to free.
    BIGNUM* n = nullptr;
    BIGNUM* pe = nullptr;
    check(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) > 0, "n");
    check(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &pe) > 0, "e");
    OracleKey key{bits, exponent, bnLE(n), bnLE(pe), pkey};
    BN_free(n);
    BN_free(pe);
    // The struct is copied but the EVP_PKEY pointer is shared, and KeyCache frees it. References
    // into a std::map survive later insertions, so callers may keep the result.
    return keys.emplace(std::make_pair(bits, exponent), key).first->second;
}

OraclePrivateParts privateParts(const OracleKey& key) {
    auto part = [&key](const char* name) {
        BIGNUM* bn = nullptr;
        check(EVP_PKEY_get_bn_param(static_cast<EVP_PKEY*>(key.pkey), name, &bn) > 0, name);
        Bytes out = bnLE(bn);
        BN_clear_free(bn);
        return out;
    };
    // The order must match the members of OraclePrivateParts, since the braces fill them by
    // position.
    return {part(OSSL_PKEY_PARAM_RSA_FACTOR1), part(OSSL_PKEY_PARAM_RSA_FACTOR2), part(OSSL_PKEY_PARAM_RSA_EXPONENT1),
            part(OSSL_PKEY_PARAM_RSA_EXPONENT2), part(OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
}

Bytes rsaPrivateRaw(const OracleKey& key, const Bytes& cipherLE) {
    const std::size_t size = (key.bits + 7) / 8;
    Bytes be(cipherLE.rbegin(), cipherLE.rend());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key.pkey), nullptr);
    check(ctx != nullptr && EVP_PKEY_decrypt_init(ctx) > 0, "decrypt init");
    // Without padding the result is the bare number c^d mod n, so the caller can check the block
    // format itself. A ciphertext not below the modulus makes the decryption fail and throw.
    check(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0, "no padding");
    Bytes out(size);
    std::size_t outLength = out.size();
    check(EVP_PKEY_decrypt(ctx, out.data(), &outLength, be.data(), be.size()) > 0, "private operation");
    EVP_PKEY_CTX_free(ctx);
    out.resize(outLength);
    std::reverse(out.begin(), out.end());
    // After the reversal the high bytes are at the end, so filling up with zeros there keeps the
    // value.
    out.resize(size, 0);
    return out;
}

namespace {

Bytes rc2(const char* name, bool encrypt, const Bytes& key, unsigned effectiveBits, const Bytes& data, const Bytes& iv) {
    loadProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    check(cipher != nullptr, "RC2 not available");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Chooses the cipher without a key, because the key length and effective bits must be set
    // before the second init expands the key.
    check(EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) > 0, "init");
    check(EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) > 0, "key length");
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, static_cast<int>(effectiveBits), nullptr) > 0, "key bits");
    check(EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0) > 0, "key");
    // With padding off, data must be whole 8-byte blocks; a remainder makes the final call fail
    // and throw.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    check(EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) > 0, "update");
    check(EVP_CipherFinal_ex(ctx, out.data() + n, &m) > 0, "final");
    out.resize(static_cast<std::size_t>(n + m));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

}  // namespace

Bytes rc2Cbc(bool encrypt, const Bytes& key, unsigned effectiveBits, const Bytes& data, const Bytes& iv) {
    return rc2("RC2-CBC", encrypt, key, effectiveBits, data, iv);
}

Bytes rc2Ecb(const Bytes& key, unsigned effectiveBits, const Bytes& block) {
    return rc2("RC2-ECB", true, key, effectiveBits, block, {});
}

}  // namespace authtest
