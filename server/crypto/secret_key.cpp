#include "server/crypto/secret_key.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "auth/keyblob/mac.h"

namespace dsserver::crypto {
namespace {

constexpr std::size_t kBlock = 8;
constexpr unsigned kFoldRounds = 10;
constexpr int kEffectiveBits = 64;

// Fetched once; a fetched cipher may be shared by every thread.
struct FetchedCipher {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC2-CBC", nullptr);
    ~FetchedCipher() { EVP_CIPHER_free(cipher); }
};

EVP_CIPHER* rc2Cbc() {
    static FetchedCipher fetched;
    return fetched.cipher;
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// RC2-CBC of whole blocks under the folded key, zero vector, in place.
bool rc2(bool encrypt, std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
    std::array<std::uint8_t, 8> folded{};
    keyblob::macRepeat(folded, key, kFoldRounds);
    const std::array<std::uint8_t, 8> iv{};
    CipherContext c;
    int e = encrypt ? 1 : 0;
    int n = 0, m = 0;
    bool ok = c.ctx != nullptr && rc2Cbc() != nullptr &&
              EVP_CipherInit_ex(c.ctx, rc2Cbc(), nullptr, nullptr, nullptr, e) > 0 &&
              EVP_CIPHER_CTX_set_key_length(c.ctx, 8) > 0 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_SET_RC2_KEY_BITS, kEffectiveBits, nullptr) > 0 &&
              EVP_CipherInit_ex(c.ctx, nullptr, nullptr, folded.data(), iv.data(), e) > 0 &&
              EVP_CIPHER_CTX_set_padding(c.ctx, 0) > 0 &&
              EVP_CipherUpdate(c.ctx, data.data(), &n, data.data(), static_cast<int>(data.size())) > 0 &&
              EVP_CipherFinal_ex(c.ctx, data.data() + n, &m) > 0 && static_cast<std::size_t>(n + m) == data.size();
    OPENSSL_cleanse(folded.data(), folded.size());
    return ok;
}

}  // namespace

void checkValue(std::span<std::uint8_t> ring, std::span<const std::uint8_t> data) { keyblob::macUpdate(ring, data); }

std::size_t paddingFor(std::size_t n, std::size_t block) {
    std::size_t rest = (n + kCheckBytes) % block;
    return rest == 0 ? block : block - rest;
}

Bytes encryptWithSecretKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > 0xFFFF - 64) return {};
    std::size_t u = paddingFor(data.size(), kBlock);
    SecureBytes stream(data.begin(), data.end());
    stream.insert(stream.end(), u, static_cast<std::uint8_t>(u));
    std::array<std::uint8_t, kCheckBytes> check{};
    checkValue(check, stream);
    stream.insert(stream.end(), check.begin(), check.end());
    if (!rc2(true, key, stream)) return {};
    Bytes blob(kEncryptedHeader);
    blob[0] = 1;
    blob[4] = 1;
    blob[6] = kAlgorithmSecretKey;
    put16(blob.data() + 8, static_cast<std::uint16_t>(stream.size()));
    put16(blob.data() + 10, static_cast<std::uint16_t>(data.size()));
    blob.insert(blob.end(), stream.begin(), stream.end());
    return blob;
}

std::optional<SecureBytes> decryptWithSecretKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> blob) {
    if (blob.size() < kEncryptedHeader || blob[0] != 1 || blob[4] != 1 || blob[6] != kAlgorithmSecretKey)
        return std::nullopt;
    std::size_t length = get16(blob.data() + 8);
    if (length == 0 || length % kBlock != 0 || kEncryptedHeader + length > blob.size()) return std::nullopt;
    SecureBytes s(blob.begin() + kEncryptedHeader, blob.begin() + static_cast<std::ptrdiff_t>(kEncryptedHeader + length));
    if (!rc2(false, key, s)) return std::nullopt;
    std::array<std::uint8_t, kCheckBytes> check{};
    checkValue(check, std::span<const std::uint8_t>(s).first(length - kCheckBytes));
    if (!std::equal(check.begin(), check.end(), s.end() - kCheckBytes)) return std::nullopt;
    std::size_t u = s[length - kCheckBytes - 1];
    if (u == 0 || u > kBlock || u > length - kCheckBytes) return std::nullopt;
    std::size_t plain = length - kCheckBytes - u;
    for (std::size_t i = plain; i < plain + u; ++i)
        if (s[i] != u) return std::nullopt;
    if (get16(blob.data() + 10) != plain) return std::nullopt;
    s.resize(plain);
    return s;
}

std::size_t blobSize(std::span<const std::uint8_t> b) {
    if (b.size() < 12 || b[0] > 1) return 0;
    auto even = [](std::size_t n) { return (n + 1) / 2 * 2; };
    std::size_t size = 0;
    switch (b[4]) {
        case 1: size = get16(b.data() + 8) + 12u; break;
        case 3: size = get16(b.data() + 8) + 10u; break;
        case 9: size = get16(b.data() + 8) + 12u; break;
        case 4:
            if (b.size() < 26) return 0;
            size = even(get16(b.data() + 16)) + even(get16(b.data() + 18)) + even(get16(b.data() + 20)) +
                   even(get16(b.data() + 22)) + get16(b.data() + 24) + 26u;
            break;
        default: return 0;
    }
    return size <= b.size() ? size : 0;
}

}  // namespace dsserver::crypto
