/*
 * Wraps an OpenSSL RSA key: it makes or loads one, exports its numbers and runs the raw private
 * operation. RsaKey owns the EVP_PKEY and can only be moved, while PrivateOperation holds a
 * decryption context set up once and reused for block after block. OpenSSL works big-endian and
 * the callers little-endian, so number and run convert between them.
 */
#include "server/crypto/rsa_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <utility>

namespace dsserver::crypto {
namespace {

// Starts null so that OpenSSL allocates the number, which is then wiped as well as freed, since it
// may be a private one.
struct BigNumber {
    BIGNUM* bn = nullptr;
    ~BigNumber() { BN_clear_free(bn); }
};

template <typename Out>
bool number(EVP_PKEY* pkey, const char* name, Out& out) {
    BigNumber n;
    if (EVP_PKEY_get_bn_param(pkey, name, &n.bn) <= 0) return false;
    // Sized to the number's significant bytes with no zero padding: an exponent of 65537 gives the
    // three bytes 01 00 01.
    out.resize(static_cast<std::size_t>(BN_num_bytes(n.bn)));
    return BN_bn2lebinpad(n.bn, out.data(), static_cast<int>(out.size())) >= 0;
}

}  // namespace

// Takes ownership of the handle, which the destructor frees.
RsaKey::RsaKey(EVP_PKEY* pkey) : pkey_(pkey), bits_(static_cast<unsigned>(EVP_PKEY_get_bits(pkey))) {}
// The source is left with null, which EVP_PKEY_free accepts, so the handle is freed once.
RsaKey::RsaKey(RsaKey&& o) noexcept : pkey_(std::exchange(o.pkey_, nullptr)), bits_(o.bits_) {}
RsaKey& RsaKey::operator=(RsaKey&& o) noexcept {
    // Without this test, moving a key onto itself would free the handle and then keep it.
    if (this != &o) {
        EVP_PKEY_free(pkey_);
        pkey_ = std::exchange(o.pkey_, nullptr);
        bits_ = o.bits_;
    }
    return *this;
}
RsaKey::~RsaKey() { EVP_PKEY_free(pkey_); }

std::optional<RsaKey> RsaKey::generate(unsigned bits) {
    // Multiples of 8 let the modulus fill whole bytes; the upper limit matches the buffers in
    // PrivateOperation::run.
    if (bits < kMinKeyBits || bits > kMaxKeyBits || bits % 8 != 0) return std::nullopt;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) > 0 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) > 0 && EVP_PKEY_keygen(ctx, &pkey) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        EVP_PKEY_free(pkey);
        return std::nullopt;
    }
    // Ownership passes to key before the size test, so the early return below frees the handle.
    RsaKey key(pkey);
    if (key.bits() != bits) return std::nullopt;  // the blobs say the modulus is exactly this long
    return key;
}

std::optional<RsaKey> RsaKey::fromDer(std::span<const std::uint8_t> der) {
    // The decoder advances the pointer it is given, so it gets a copy.
    const unsigned char* p = der.data();
    EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (pkey == nullptr) return std::nullopt;
    return RsaKey(pkey);
}

SecureBytes RsaKey::toDer() const {
    // The first call only measures; the second writes into a buffer of that size and must report
    // the same length.
    int n = i2d_PrivateKey(pkey_, nullptr);
    if (n <= 0) return {};
    SecureBytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    if (i2d_PrivateKey(pkey_, &p) != n) return {};
    return out;
}

std::optional<RsaNumbers> RsaKey::numbers(bool withPrivate) const {
    RsaNumbers r;
    r.bits = bits_;
    if (!number(pkey_, OSSL_PKEY_PARAM_RSA_N, r.modulus) || !number(pkey_, OSSL_PKEY_PARAM_RSA_E, r.exponent))
        return std::nullopt;
    // Without withPrivate the secret fields stay empty, as for a public key.
    if (withPrivate &&
        (!number(pkey_, OSSL_PKEY_PARAM_RSA_FACTOR1, r.primeP) || !number(pkey_, OSSL_PKEY_PARAM_RSA_FACTOR2, r.primeQ) ||
         !number(pkey_, OSSL_PKEY_PARAM_RSA_EXPONENT1, r.exponentP) ||
         !number(pkey_, OSSL_PKEY_PARAM_RSA_EXPONENT2, r.exponentQ) ||
         !number(pkey_, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, r.coefficient)))
        return std::nullopt;
    return r;
}

PrivateOperation::PrivateOperation(const RsaKey& key) : ctx_(EVP_PKEY_CTX_new(key.pkey(), nullptr)), bits_(key.bits()) {
    // Failed set-up leaves ctx_ null. The constructor reports nothing, and the failure appears as
    // false from run.
    if (ctx_ != nullptr && (EVP_PKEY_decrypt_init(ctx_) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx_, RSA_NO_PADDING) <= 0)) {
        EVP_PKEY_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

PrivateOperation::~PrivateOperation() { EVP_PKEY_CTX_free(ctx_); }

bool PrivateOperation::run(std::span<const std::uint8_t> blockLE, std::span<std::uint8_t> outLE) {
    const std::size_t size = (bits_ + 7) / 8;
    // The exact size test must precede the copies: it keeps a block within the stack buffers,
    // which hold 760 / 8 + 1 = 96 bytes. A 512-bit key needs 64.
    if (ctx_ == nullptr || blockLE.size() != size || outLE.size() != size) return false;
    std::uint8_t in[kMaxKeyBits / 8 + 1];
    std::uint8_t out[kMaxKeyBits / 8 + 1];
    std::reverse_copy(blockLE.begin(), blockLE.end(), in);
    std::size_t outLength = size;
    bool ok = EVP_PKEY_decrypt(ctx_, out, &outLength, in, size) > 0 && outLength <= size;
    if (ok) {
        // OpenSSL writes the result big-endian and padded to the modulus size.
        std::fill(outLE.begin(), outLE.end(), 0);
        std::reverse_copy(out, out + outLength, outLE.begin());
    }
    // Wiped on failure too, since out may hold decrypted bytes; in holds only ciphertext.
    OPENSSL_cleanse(out, sizeof out);
    return ok;
}

}  // namespace dsserver::crypto
