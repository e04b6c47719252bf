/*
 * Seals and opens the blobs of the password exchange from the server's side. A secret is data,
 * padding and a check value under RC2 with a folded key; an envelope holds a 28-byte key under RSA
 * and a secret sealed with that key. The openers share header() for the outer layout and unpad()
 * for the inner one, and hand back either the plaintext or the reason for the first mismatch.
 */
#include "kit/server_side.h"

#include "ds_auth.h"
#include "kit/key_blobs.h"

namespace authtest {
namespace {

constexpr std::size_t kCheck = 5;
constexpr std::size_t kBlobHeader = 12;
constexpr std::size_t kEnvelopeKeyBytes = 28;
constexpr std::uint8_t kMarker = 0x0B;

// Does no bounds check, so callers must first make sure that both bytes exist.
std::size_t u16at(const Bytes& b, std::size_t at) { return static_cast<std::size_t>(b[at] | b[at + 1] << 8); }

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

Opened refuse(std::string why) { return {std::nullopt, std::move(why)}; }

Bytes folded(const Bytes& key) {
    Bytes out(8);
    // Brings keys of different lengths, such as the 16-byte password hash and the 28-byte envelope
    // key, to the 8 bytes that RC2 is given.
    FoldKey(key.data(), static_cast<uint16>(key.size()), out.data());
    return out;
}

// The EncryptedBlob's header for an algorithm, and the stream inside it checked against the header.
Opened header(const Bytes& blob, std::uint8_t algorithm) {
    const Bytes head = {1, 0, 0, 0, 1, 0, algorithm, 0};
    // The size test comes first, so the slice and the length fields at offsets 8 and 10 lie inside
    // the blob.
    if (blob.size() < kBlobHeader || slice(blob, 0, 8) != head) return refuse("not an EncryptedBlob of algorithm " + std::to_string(algorithm));
    if (blob.size() != kBlobHeader + u16at(blob, 8)) return refuse("cipher length is not the rest of the blob");
    return {slice(blob, kBlobHeader, blob.size()), ""};
}

// Data, padding and check value: the data, when the check value and the padding agree with it.
Opened unpad(const Bytes& stream, std::size_t plainLengthField) {
    // At least one byte must remain before the check value, or body.back() would read from an
    // empty vector.
    if (stream.size() < kCheck + 1) return refuse("stream shorter than its check value");
    const Bytes body = slice(stream, 0, stream.size() - kCheck);
    if (slice(stream, body.size(), stream.size()) != mac(body, kCheck)) return refuse("check value differs");
    const std::size_t u = body.back();
    // A count equal to the body's size is allowed and means empty data.
    if (u == 0 || u > body.size()) return refuse("padding count out of range");
    for (std::size_t i = body.size() - u; i < body.size(); ++i)
        if (body[i] != u) return refuse("padding bytes differ from their count");
    if (plainLengthField != body.size() - u) return refuse("plain length field differs");
    return {slice(body, 0, body.size() - u), ""};
}

Opened openRsa(const OracleKey& key, const Bytes& blob) {
    Opened cipher = header(blob, 9);
    if (!cipher.plain) return cipher;
    // For a 1024-bit key these are 128 ciphertext bytes, 127 usable bytes and 119 bytes of payload
    // per block.
    const std::size_t blockOut = (key.bits + 7) / 8, blockIn = (key.bits - 1) / 8, payload = blockIn - 8;
    // An empty ciphertext passes here, but its empty stream is then refused by unpad().
    if (cipher.plain->size() % blockOut != 0) return refuse("RSA ciphertext is not whole blocks");
    Bytes stream;
    for (std::size_t at = 0; at < cipher.plain->size(); at += blockOut) {
        const Bytes x = rsaPrivateRaw(key, slice(*cipher.plain, at, at + blockOut));
        if (x[0] != kMarker) return refuse("RSA block marker");
        for (std::size_t i = blockIn; i < x.size(); ++i)
            if (x[i] != 0) return refuse("RSA block longer than the modulus allows");
        // The block's own check covers marker and payload: for 1024 bits, bytes 0 to 119, with the
        // value in bytes 120 and 121.
        if (slice(x, payload + 1, payload + 3) != mac(slice(x, 0, payload + 1), 2)) return refuse("RSA block check");
        stream.insert(stream.end(), x.begin() + 1, x.begin() + 1 + static_cast<long>(payload));
    }
    return unpad(stream, u16at(blob, 10));
}

}  // namespace

Bytes sealSecret(const Bytes& key, const Bytes& data) {
    // Between 1 and 8 bytes, so a count byte is present even when nothing is needed to fill the
    // block: 16 data bytes get 3, and 11 get 8.
    const std::size_t u = 8 - (data.size() + kCheck) % 8;
    Bytes stream = cat({data, Bytes(u, static_cast<std::uint8_t>(u))});
    // The check value covers the padding too and must be added before encryption, since unpad()
    // recomputes it over both.
    stream = cat({stream, mac(stream, kCheck)});
    const Bytes cipher = rc2Cbc(true, folded(key), 64, stream);
    return cat({{1, 0, 0, 0, 1, 0, 6, 0}, le16(static_cast<std::uint16_t>(cipher.size())),
                le16(static_cast<std::uint16_t>(data.size())), cipher});
}

Opened openSecret(const Bytes& key, const Bytes& blob) {
    Opened cipher = header(blob, 6);
    if (!cipher.plain) return cipher;
    if (cipher.plain->empty() || cipher.plain->size() % 8 != 0) return refuse("RC2 ciphertext is not whole blocks");
    return unpad(rc2Cbc(false, folded(key), 64, *cipher.plain), u16at(blob, 10));
}

Opened openEnvelope(const OracleKey& key, const Bytes& envelope) {
    if (envelope.size() < kBlobHeader || slice(envelope, 0, 6) != Bytes{1, 0, 0, 0, 9, 0}) return refuse("not an envelope");
    if (u16at(envelope, 6) != 2) return refuse("an envelope holds two items");
    if (u16at(envelope, 8) != envelope.size() - kBlobHeader || u16at(envelope, 10) != 0) return refuse("envelope sizes");
    Bytes items[2];
    std::size_t at = kBlobHeader;
    for (Bytes& item : items) {
        // Checked before the item's length is read, because u16at() would otherwise run past the
        // end.
        if (at + 4 > envelope.size()) return refuse("envelope item header past the end");
        // Items are filled up to a multiple of four: a length of 37 takes 40 bytes, while 36 needs
        // no filler.
        const std::size_t length = u16at(envelope, at), room = (length + 3) & ~std::size_t{3};
        if (u16at(envelope, at + 2) != 0 || at + 4 + room > envelope.size()) return refuse("envelope item length");
        item = slice(envelope, at + 4, at + 4 + length);
        for (std::size_t i = at + 4 + length; i < at + 4 + room; ++i)
            if (envelope[i] != 0) return refuse("envelope item filler");
        at += 4 + room;
    }
    if (at != envelope.size()) return refuse("bytes after the envelope's items");
    // The first item yields the key for the second, so a failure here ends the opening with the
    // RSA step's reason.
    Opened secret = openRsa(key, items[0]);
    if (!secret.plain) return secret;
    if (secret.plain->size() != kEnvelopeKeyBytes) return refuse("envelope key is not 28 bytes");
    return openSecret(*secret.plain, items[1]);
}

}  // namespace authtest
