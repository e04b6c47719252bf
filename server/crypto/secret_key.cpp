/*
 * Encrypts and decrypts secret-key blobs and measures the toolbox blobs. Encryption appends
 * padding, then a check value over data and padding, and runs RC2 over the result; decryption
 * undoes this in reverse and tests the check value before it trusts the padding count. checkValue
 * and paddingFor define that layout, and the RSA side shares checkValue for its blocks and its
 * joined plaintext.
 */
#include "server/crypto/secret_key.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "auth/keyblob/mac.h"
#include "auth/toolkit/rc2.h"

namespace dsserver::crypto {
namespace {

constexpr std::size_t kBlock = 8;
constexpr unsigned kFoldRounds = 10;
constexpr int kEffectiveBits = 64;

// RC2-CBC of whole blocks under the folded key, zero vector, in place. The cipher is the directory
// algorithms' own (RFC 2268): through the library's provider layer, setting up a context and a
// key for a few blocks cost more than the blocks themselves, twice a proof.
bool rc2(bool encrypt, std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
    // CBC here has no partial-block handling, so the caller must pad to a multiple of 8 first.
    if (data.size() % kBlock != 0) return false;
    std::array<std::uint8_t, 8> folded{};
    // Folding takes a key of another length, such as the 16-byte password hash or a 28-byte
    // secret, down to the 8 bytes the schedule is built from.
    keyblob::macRepeat(folded, key, kFoldRounds);
    toolkit::Rc2Schedule schedule;
    toolkit::rc2Expand(schedule, folded, kEffectiveBits);
    OPENSSL_cleanse(folded.data(), folded.size());
    std::uint8_t iv[kBlock] = {};
    if (encrypt)
        toolkit::rc2CbcEncrypt(schedule, iv, data.data(), data.data(), data.size());
    else
        toolkit::rc2CbcDecrypt(schedule, iv, data.data(), data.data(), data.size());
    // The schedule would give the key away as well as the folded bytes would, so both are wiped.
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(iv, sizeof iv);
    return true;
}

}  // namespace

// The ring's length sets the size of the check value: 2 bytes for an RSA block, 5 for encrypted
// data. It is updated in place, so callers begin with zeros.
void checkValue(std::span<std::uint8_t> ring, std::span<const std::uint8_t> data) { keyblob::macUpdate(ring, data); }

// Returns 1 to block, not 0, because the last padding byte must be there to tell the count. For
// blocks of 8, 16 bytes of data get 3 (16 + 3 + 5 = 24), and 3 bytes, which would fit exactly with
// the check value, get a full 8.
std::size_t paddingFor(std::size_t n, std::size_t block) {
    std::size_t rest = (n + kCheckBytes) % block;
    return rest == 0 ? block : block - rest;
}

Bytes encryptWithSecretKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    // The margin of 64 leaves room for at most 8 padding and 5 check bytes, so the stream length
    // still fits its 16-bit field.
    if (data.empty() || data.size() > 0xFFFF - 64) return {};
    std::size_t u = paddingFor(data.size(), kBlock);
    SecureBytes stream(data.begin(), data.end());
    // Padding goes in before the check value is computed, so the check covers it too.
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
    // A non-zero multiple of 8 is at least 8, so subtracting the 5 check bytes below cannot wrap.
    if (length == 0 || length % kBlock != 0 || kEncryptedHeader + length > blob.size()) return std::nullopt;
    // Copied because the cipher works in place and the caller's blob must stay as it is.
    SecureBytes s(blob.begin() + kEncryptedHeader, blob.begin() + static_cast<std::ptrdiff_t>(kEncryptedHeader + length));
    if (!rc2(false, key, s)) return std::nullopt;
    std::array<std::uint8_t, kCheckBytes> check{};
    checkValue(check, std::span<const std::uint8_t>(s).first(length - kCheckBytes));
    if (!std::equal(check.begin(), check.end(), s.end() - kCheckBytes)) return std::nullopt;
    // The count is read from the byte just before the check value. With length 24 that is s[18]; a
    // count of 3 leaves 24 - 5 - 3 = 16 bytes of data.
    std::size_t u = s[length - kCheckBytes - 1];
    if (u == 0 || u > kBlock || u > length - kCheckBytes) return std::nullopt;
    std::size_t plain = length - kCheckBytes - u;
    for (std::size_t i = plain; i < plain + u; ++i)
        if (s[i] != u) return std::nullopt;
    // The header's own data length lies outside the encrypted stream and its check value, so it is
    // compared separately.
    if (get16(blob.data() + 10) != plain) return std::nullopt;
    s.resize(plain);
    return s;
}

std::size_t blobSize(std::span<const std::uint8_t> b) {
    // Twelve bytes cover the kind and the length word at offset 8; kind 4 needs its longer header
    // and tests for that itself.
    if (b.size() < 12 || b[0] > 1) return 0;
    auto even = [](std::size_t n) { return (n + 1) / 2 * 2; };
    std::size_t size = 0;
    switch (b[4]) {
        case 1: size = get16(b.data() + 8) + 12u; break;
        case 3: size = get16(b.data() + 8) + 10u; break;
        case 9: size = get16(b.data() + 8) + 12u; break;
        case 4:
            if (b.size() < 26) return 0;
            // The first four items are counted at even sizes, the last at its exact length.
            size = even(get16(b.data() + 16)) + even(get16(b.data() + 18)) + even(get16(b.data() + 20)) +
                   even(get16(b.data() + 22)) + get16(b.data() + 24) + 26u;
            break;
        default: return 0;
    }
    // A blob may be followed by other bytes, but one that declares more than is present counts as
    // 0.
    return size <= b.size() ? size : 0;
}

}  // namespace dsserver::crypto
