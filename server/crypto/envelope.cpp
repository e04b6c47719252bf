/*
 * Opens an envelope in two stages: RSA recovers a secret from the first item, and that secret
 * decrypts the second. openEnvelope drives the whole path and checks the layout and the first
 * item's size before any private-key operation, so an oversized item costs no RSA work. The spans
 * passed between the steps point into the caller's buffer, while decrypted bytes gather in
 * SecureBytes. A step that fails ends the attempt with no partial result.
 */
#include "server/crypto/envelope.h"

#include <array>

#include "server/crypto/secret_key.h"
#include "server/wire/bytes.h"

namespace dsserver::crypto {
namespace {

constexpr std::size_t kEnvelopeHeader = 12;
constexpr std::uint8_t kBlockMarker = 0x0B;
constexpr std::size_t kBlockCheckBytes = 2;

// Opens one RSA block into its payload bytes; false when the marker or the block's check is wrong.
bool openBlock(PrivateOperation& key, std::span<const std::uint8_t> cipher, SecureBytes& stream) {
    // A 512-bit key gives blockIn 63 and payload 55 for a 64-byte cipher block. In the opened
    // block the marker is byte 0, the payload bytes 1 to 55 and the check bytes 56 and 57.
    const std::size_t blockIn = (key.bits() - 1) / 8, payload = blockIn - 8;
    SecureBytes x(cipher.size());
    if (!key.run(cipher, x)) return false;
    // The number is little-endian, so the bytes from blockIn up are its top end; for 512 bits that
    // is byte 63 alone.
    for (std::size_t i = blockIn; i < x.size(); ++i)
        if (x[i] != 0) return false;
    if (x[0] != kBlockMarker) return false;
    std::array<std::uint8_t, kBlockCheckBytes> check{};
    // The check covers the marker as well as the payload, hence payload + 1 bytes.
    checkValue(check, std::span<const std::uint8_t>(x).first(payload + 1));
    if (check[0] != x[payload + 1] || check[1] != x[payload + 2]) return false;
    stream.insert(stream.end(), x.begin() + 1, x.begin() + 1 + static_cast<std::ptrdiff_t>(payload));
    return true;
}

// The envelope's two items; false when its header or an item's length does not hold.
bool envelopeItems(std::span<const std::uint8_t> e, std::span<const std::uint8_t> (&item)[2]) {
    static constexpr std::array<std::uint8_t, 6> kHead = {1, 0, 0, 0, kEnvelopeKind, 0};
    // The size test comes first because the comparison and the two get16 reads below need the 12
    // header bytes.
    if (e.size() < kEnvelopeHeader || !std::equal(kHead.begin(), kHead.end(), e.begin())) return false;
    if (get16(e.data() + 6) != 2) return false;
    std::size_t itemBytes = get16(e.data() + 8);
    if (kEnvelopeHeader + itemBytes > e.size()) return false;
    // The reader sees only the declared item bytes, so an item length cannot reach into whatever
    // follows them in the buffer.
    Reader items(e.subspan(kEnvelopeHeader, itemBytes));
    for (auto& it : item) {
        std::uint16_t length = 0, zero = 0;
        if (!items.u16(length) || !items.u16(zero) || !items.bytes(length, it) || !items.align4()) return false;
    }
    return true;
}

}  // namespace

bool envelopeWithinBounds(std::span<const std::uint8_t> e, unsigned keyBits) {
    std::span<const std::uint8_t> item[2];
    // For a 512-bit key the limit is 12 + 2 * 64 = 140 bytes.
    return envelopeItems(e, item) && item[0].size() <= kEncryptedHeader + kMaxSecretBlocks * ((keyBits + 7) / 8);
}

std::optional<SecureBytes> decryptWithPrivateKey(std::span<const std::uint8_t> blob, PrivateOperation& key) {
    if (blob.size() < kEncryptedHeader || blob[0] != 1 || blob[4] != 1 || blob[6] != kAlgorithmPublicKey)
        return std::nullopt;
    const std::size_t blockOut = (key.bits() + 7) / 8, payload = (key.bits() - 1) / 8 - 8;
    std::size_t length = get16(blob.data() + 8), plain = get16(blob.data() + 10);
    // Whole blocks only, and all of them inside the blob, so the subspan taken in the loop stays
    // in range.
    if (length == 0 || length % blockOut != 0 || kEncryptedHeader + length > blob.size()) return std::nullopt;
    SecureBytes s;
    for (std::size_t at = 0; at < length; at += blockOut)
        if (!openBlock(key, blob.subspan(kEncryptedHeader + at, blockOut), s)) return std::nullopt;
    std::array<std::uint8_t, kCheckBytes> check{};
    // The blocks' payloads are joined before this check, which covers data and padding together;
    // the 2-byte check in openBlock covers a single block.
    checkValue(check, std::span<const std::uint8_t>(s).first(s.size() - kCheckBytes));
    if (!std::equal(check.begin(), check.end(), s.end() - kCheckBytes)) return std::nullopt;
    std::size_t u = s[s.size() - kCheckBytes - 1];
    // A 28-byte secret in one 55-byte payload leaves 50 bytes before the check value, so u is 22
    // and plain must be 28. Testing u against the bytes present also keeps the subtraction from
    // wrapping.
    if (u == 0 || u > payload || u > s.size() - kCheckBytes || plain != s.size() - kCheckBytes - u) return std::nullopt;
    for (std::size_t i = plain; i < plain + u; ++i)
        if (s[i] != u) return std::nullopt;
    s.resize(plain);
    return s;
}

std::optional<SecureBytes> openEnvelope(std::span<const std::uint8_t> e, PrivateOperation& key) {
    std::span<const std::uint8_t> item[2];
    if (!envelopeWithinBounds(e, key.bits()) || !envelopeItems(e, item)) return std::nullopt;
    auto secret = decryptWithPrivateKey(item[0], key);
    // Padding may fill everything before the check value, which gives a valid but empty plaintext;
    // that is refused as a key.
    if (!secret || secret->empty()) return std::nullopt;
    return decryptWithSecretKey(*secret, item[1]);
}

}  // namespace dsserver::crypto
