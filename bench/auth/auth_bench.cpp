// Our toolkit against OpenSSL's libcrypto in the same run: the secret-key encryption of a login
// challenge as a whole, bulk RC2-CBC, and the RSA public operation.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "auth/toolkit/bignum.h"
#include "auth/toolkit/rc2.h"
#include "ds_auth.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A fixed seed gives the same bytes on every run, so timings compare equal work; this is test
// data, not key material.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// RC2 lives in OpenSSL's legacy provider. Loading any provider explicitly turns off the automatic
// loading of the default one, so both are loaded by hand. The static initialiser does this once,
// and the cipher is kept for the life of the process.
EVP_CIPHER* rc2Cipher() {
    static EVP_CIPHER* cipher = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        return EVP_CIPHER_fetch(nullptr, "RC2-64-CBC", nullptr);
    }();
    return cipher;
}

// ---- the whole secret-key encryption of a 4-byte challenge under a 16-byte hash ----

void OursEncryptChallenge(benchmark::State& state) {
    const Bytes challenge = randomBytes(4, 1), hash = randomBytes(16, 2);
    uint8 out[64];
    uint16 length = 0;
    for (auto _ : state) {
        ATBENCRYPTWITHSK(challenge.data(), 4, hash.data(), 16, out, &length);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(OursEncryptChallenge);

// Times a fresh key schedule plus two 8-byte blocks through the EVP interface.
void OpenSslRekeyAndEncrypt16(benchmark::State& state) {
    const Bytes block = randomBytes(16, 1), key = randomBytes(8, 2);
    const uint8_t iv[8] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, rc2Cipher(), nullptr, key.data(), iv);
    // Without this OpenSSL holds back or adds padding for a final block; whole blocks need none.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    uint8_t out[32];
    int n = 0;
    for (auto _ : state) {
        // A null cipher keeps the one already set, while passing key and iv repeats the key setup
        // and restarts the chain on each pass.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv);
        EVP_EncryptUpdate(ctx, out, &n, block.data(), 16);
        benchmark::DoNotOptimize(out);
    }
    EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(OpenSslRekeyAndEncrypt16);

// ---- bulk RC2-CBC ----

constexpr std::size_t kBulk = 64 * 1024;

void OursRc2Cbc64K(benchmark::State& state) {
    const Bytes data = randomBytes(kBulk, 3), key = randomBytes(8, 4);
    Bytes out(kBulk);
    toolkit::Rc2Schedule schedule;
    // Expanded outside the loop, so only the CBC work is timed. The 64 effective bits match the
    // RC2-64-CBC cipher on the OpenSSL side.
    toolkit::rc2Expand(schedule, key, 64);
    for (auto _ : state) {
        // Renewed on each pass because rc2CbcEncrypt overwrites it with the last ciphertext block.
        uint8_t iv[8] = {};
        toolkit::rc2CbcEncrypt(schedule, iv, data.data(), out.data(), kBulk);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
}
BENCHMARK(OursRc2Cbc64K);

void OpenSslRc2Cbc64K(benchmark::State& state) {
    const Bytes data = randomBytes(kBulk, 3), key = randomBytes(8, 4);
    Bytes out(kBulk + 16);
    const uint8_t iv[8] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, rc2Cipher(), nullptr, key.data(), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    for (auto _ : state) {
        // The context is not initialised again, so the chain runs on from one pass to the next;
        // the amount of work per pass stays the same.
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(kBulk));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
}
BENCHMARK(OpenSslRc2Cbc64K);

// ---- the RSA public operation ----

struct Key {
    // Kept for the life of the process, as the cached entries are not freed.
    RSA* rsa;
    Bytes modulusLE;
    std::vector<uint16_t> exponentWords;
};

// Generates a key once per size and exponent, so both sides of a comparison use the same modulus
// and key generation stays outside the timed loops. The returned reference stays valid as more
// keys are added, because std::map does not move its elements.
const Key& key(int bits, unsigned long e) {
    static std::map<std::pair<int, unsigned long>, Key> keys;
    auto found = keys.find({bits, e});
    if (found != keys.end()) return found->second;
    RSA* rsa = RSA_new();
    BIGNUM* exponent = BN_new();
    BN_set_word(exponent, e);
    RSA_generate_key_ex(rsa, bits, exponent, nullptr);
    BN_free(exponent);
    // Borrowed from rsa, so it must not be freed here.
    const BIGNUM* n = RSA_get0_n(rsa);
    Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2lebinpad(n, modulus.data(), static_cast<int>(modulus.size()));
    // Low word first: 65537 becomes {1, 1} and 3 becomes {3, 0}. Only the low 32 bits of e are
    // kept.
    std::vector<uint16_t> words = {static_cast<uint16_t>(e), static_cast<uint16_t>(e >> 16)};
    return keys.emplace(std::make_pair(bits, e), Key{rsa, modulus, words}).first->second;
}

// A block as the toolkit builds it: (bits - 1) / 8 bytes, so below the modulus.
Bytes block(int bits) { return randomBytes(static_cast<std::size_t>((bits - 1) / 8), 5); }

void OursRsaPublic(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const Key& k = key(bits, static_cast<unsigned long>(state.range(1)));
    const Bytes x = block(bits);
    Bytes out(static_cast<std::size_t>((bits + 7) / 8));
    toolkit::Number n, in, y;
    toolkit::numberFromBytes(n, k.modulusLE);
    for (auto _ : state) {
        // Byte conversion is timed along with the exponentiation, since the OpenSSL call also
        // takes and returns bytes. The modulus is loaded once, before the loop.
        toolkit::numberFromBytes(in, x);
        toolkit::modExp(y, in, k.exponentWords, n);
        toolkit::numberToBytes(y, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(OursRsaPublic)->Args({512, 3})->Args({512, 65537})->Args({760, 3})->Args({760, 65537});

void OpenSslRsaPublic(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const Key& k = key(bits, static_cast<unsigned long>(state.range(1)));
    Bytes x = block(bits);
    // OpenSSL reads the most significant byte first, so the same block is reversed to stand for
    // the same number.
    std::reverse(x.begin(), x.end());
    Bytes in(static_cast<std::size_t>(RSA_size(k.rsa)), 0);
    // RSA_NO_PADDING needs input exactly as long as the modulus, so the block is right-aligned
    // behind zeros: at 760 bits, 94 bytes follow one zero byte.
    std::copy(x.begin(), x.end(), in.end() - static_cast<long>(x.size()));
    Bytes out(in.size());
    for (auto _ : state) {
        RSA_public_encrypt(static_cast<int>(in.size()), in.data(), out.data(), k.rsa, RSA_NO_PADDING);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(OpenSslRsaPublic)->Args({512, 3})->Args({512, 65537})->Args({760, 3})->Args({760, 65537});

}  // namespace
