/*
 * Builds the key blobs as tagged item lists, wraps them in an RsaKeyBlob header, and packs the
 * public one into a certificate or takes it out again. Both key blobs follow the same order: head,
 * then the numbers, then close, which has to come last because its check value and length word
 * depend on the bytes already written. Lengths are stored low byte first.
 */
#include "server/crypto/key_blobs.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "auth/keyblob/mac.h"
#include "server/crypto/secret_key.h"

namespace dsserver::crypto {
namespace {

constexpr std::string_view kVersion = "1.7b";
constexpr std::uint8_t kClassPublic = 3;
constexpr std::uint8_t kClassPrivate = 4;
constexpr std::uint8_t kAlgorithmRsa = 0x30;
constexpr std::size_t kContainerHeader = 26;
constexpr std::size_t kRsaKeyHeader = 10;

// Out is Bytes for a public blob and SecureBytes for a private one, so private numbers are
// gathered in buffers that are cleansed on release.
template <typename Out>
void item(Out& blob, std::string_view tag, std::span<const std::uint8_t> value) {
    // An item is two tag characters, a 16-bit length and the value. A 64-byte modulus under "NN"
    // becomes 4E 4E 40 00 and then its 64 bytes, 68 in total.
    blob.push_back(static_cast<std::uint8_t>(tag[0]));
    blob.push_back(static_cast<std::uint8_t>(tag[1]));
    blob.push_back(static_cast<std::uint8_t>(value.size()));
    blob.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    blob.insert(blob.end(), value.begin(), value.end());
}

template <typename Out>
void head(Out& blob, std::uint8_t keyClass, unsigned bits) {
    item(blob, "BV", std::span(reinterpret_cast<const std::uint8_t*>(kVersion.data()), kVersion.size()));
    item(blob, "BC", std::array<std::uint8_t, 1>{keyClass});
    item(blob, "BA", std::array<std::uint8_t, 1>{kAlgorithmRsa});
    // 512 bits is 0x0200 and is stored as 00 02.
    item(blob, "BL", std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)});
}

// The check value over everything so far, the length word and the format name.
template <typename Out>
void close(Out& blob, std::string_view format) {
    std::array<std::uint8_t, 8> mac{};
    keyblob::macUpdate(mac, blob);
    item(blob, "MA", mac);
    // Taken after the "MA" item is appended, so the length includes that item's 12 bytes but not
    // the length word or the format name.
    std::size_t length = blob.size();
    blob.push_back(static_cast<std::uint8_t>(length));
    blob.push_back(static_cast<std::uint8_t>(length >> 8));
    blob.insert(blob.end(), format.begin(), format.end());
}

// The buffer starts zeroed, so header bytes not set here stay 0. The length at offset 8 excludes
// the 10-byte header, which is how blobSize reads kind 3.
template <typename Out>
Out rsaKeyBlob(const Out& keyItem, std::uint8_t flag) {
    Out out(kRsaKeyHeader + keyItem.size(), 0);
    out[0] = 1;
    out[4] = kRsaKeyKind;
    out[6] = flag;
    put16(out.data() + 8, static_cast<std::uint16_t>(keyItem.size()));
    std::copy(keyItem.begin(), keyItem.end(), out.begin() + kRsaKeyHeader);
    return out;
}

}  // namespace

Bytes publicKeyBlob(const RsaNumbers& n) {
    Bytes blob;
    head(blob, kClassPublic, n.bits);
    item(blob, "NN", n.modulus);
    item(blob, "EN", n.exponent);
    close(blob, "PURSAF");
    return rsaKeyBlob(blob, kPublicKeyFlag);
}

// The numbers must have been read with their private part; otherwise the private fields are empty
// and their items would be written with length 0.
SecureBytes privateKeyBlob(const RsaNumbers& n) {
    SecureBytes blob;
    head(blob, kClassPrivate, n.bits);
    item(blob, "NN", n.modulus);
    item(blob, "EN", n.exponent);
    item(blob, "PN", n.primeP);
    item(blob, "QN", n.primeQ);
    item(blob, "DP", n.exponentP);
    item(blob, "DQ", n.exponentQ);
    item(blob, "CR", n.coefficient);
    close(blob, "PRRSAF");
    return rsaKeyBlob(blob, kPrivateKeyFlag);
}

Bytes certificate(const Bytes& publicRsaKeyBlob) {
    std::size_t length = publicRsaKeyBlob.size();
    // Rounded up to an even size, as blobSize counts it: a 129-byte key blob takes 130 bytes and
    // makes a 156-byte container, while the length at offset 20 stays 129.
    std::size_t padded = (length + 1) / 2 * 2;
    Bytes c(kContainerHeader + padded, 0);
    c[0] = 1;
    c[4] = 4;
    // Offsets at 6..14 and lengths at 16..24 for items 3 to 7; only item 5 has data, at offset 0.
    put16(c.data() + 12, static_cast<std::uint16_t>(padded));
    // Items 6 and 7 are empty, yet their offsets still point just past the padded item 5.
    put16(c.data() + 14, static_cast<std::uint16_t>(padded));
    put16(c.data() + 20, static_cast<std::uint16_t>(length));
    std::copy(publicRsaKeyBlob.begin(), publicRsaKeyBlob.end(), c.begin() + kContainerHeader);
    return c;
}

std::optional<Bytes> certificatePublicKey(std::span<const std::uint8_t> c) {
    // A non-zero blobSize for kind 4 means at least 26 bytes are present, so the fixed-position
    // reads below are in range.
    if (blobSize(c) == 0 || c[4] != 4) return std::nullopt;
    std::size_t offset = kContainerHeader + get16(c.data() + 10), length = get16(c.data() + 20);
    // blobSize adds up lengths and does not look at offsets, so the offset needs its own range
    // test.
    if (length == 0 || offset + length > c.size()) return std::nullopt;
    return Bytes(c.begin() + static_cast<std::ptrdiff_t>(offset), c.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

}  // namespace dsserver::crypto
