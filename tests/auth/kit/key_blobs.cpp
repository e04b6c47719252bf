/*
 * Builds key blobs for the tests byte by byte, with 16-bit numbers stored low byte first.
 * publicItems and privateItems list the items, keyBlob lays them end to end and closes them with
 * an optional check and a trailer, and rsaKeyBlob and keyContainer put given bytes into an outer
 * layout. The check value comes from the library's own ATB022 and ATB023.
 */
#include "kit/key_blobs.h"

#include "ds_auth.h"

namespace authtest {

Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ATB022 must prepare the ring before ATB023 runs the data over it; a ring narrower than 2 is
// refused.
Bytes mac(const Bytes& data, std::size_t ring) {
    Bytes r(ring);
    ATB022(r.data(), static_cast<uint16>(ring));
    ATB023(r.data(), static_cast<uint16>(ring), data.data(), static_cast<uint32>(data.size()));
    return r;
}

Bytes keyBlob(const std::vector<Item>& items, const std::string& format, bool addCheck) {
    Bytes blob;
    for (const auto& item : items) blob = cat({blob, text(item.tag), le16(static_cast<std::uint16_t>(item.value.size())), item.value});
    // Computed over the items so far, so it has to be added after them.
    if (addCheck) blob = cat({blob, text("MA"), le16(8), mac(blob, 8)});
    // The length counts the check item but not the trailer: 48 in a blob of 56 bytes.
    return cat({blob, le16(static_cast<std::uint16_t>(blob.size())), text(format)});
}

std::vector<Item> publicItems(const Bytes& modulus, const Bytes& exponent, std::uint16_t bits, bool withNi) {
    std::vector<Item> items = {
        {"BV", text("1.7b")}, {"BC", {ATB_CLASS_RSA_PUBLIC}}, {"BA", {ATB_ALG_RSA}}, {"BL", le16(bits)},
        {"NN", modulus},
    };
    if (withNi) items.push_back({"NI", Bytes(modulus.size(), 0x5A)});
    items.push_back({"EN", exponent});
    return items;
}

std::vector<Item> privateItems(const Bytes& modulus, const Bytes& exponent, std::uint16_t bits, const Bytes& p,
                               const Bytes& q, const Bytes& dp, const Bytes& dq, const Bytes& qinv) {
    return {{"BV", text("1.7b")}, {"BC", {ATB_CLASS_RSA_PRIVATE}}, {"BA", {ATB_ALG_RSA}}, {"BL", le16(bits)},
            {"NN", modulus}, {"EN", exponent}, {"PN", p}, {"QN", q}, {"DP", dp}, {"DQ", dq}, {"CR", qinv}};
}

Bytes rsaKeyBlob(const Bytes& keyItem, std::uint8_t publicFlag) {
    return cat({{1, 0, 0, 0, 3, 0, publicFlag, 0}, le16(static_cast<std::uint16_t>(keyItem.size())), keyItem});
}

Bytes keyContainer(const Bytes& item5) {
    // Items 3 to 6 are padded to even length, as the container's size counts them.
    const Bytes items[5] = {text("CA"), text("SUBJECT"), item5, text("SIG"), text("EXTRA")};
    Bytes offsets, lengths, data;
    for (int i = 0; i < 5; ++i) {
        // Offsets count from the start of the data and lengths leave out the padding: "SUBJECT"
        // sits at 2 with length 7, and one pad byte puts the next item at 10.
        offsets = cat({offsets, le16(static_cast<std::uint16_t>(data.size()))});
        lengths = cat({lengths, le16(static_cast<std::uint16_t>(items[i].size()))});
        data = cat({data, items[i]});
        if (i < 4 && data.size() % 2 != 0) data.push_back(0);
    }
    return cat({{1, 0, 0, 0, 4, 0}, offsets, lengths, data});
}

}  // namespace authtest
