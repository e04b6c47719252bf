// Test-side builders of key blobs and toolbox blobs, written from their layouts, so that tests can
// make good keys from OpenSSL keys and bad ones of every kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace authtest {

using Bytes = std::vector<std::uint8_t>;

struct Item {
    std::string tag;
    Bytes value;
};

Bytes le16(std::uint16_t v);
Bytes text(const std::string& s);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes mac(const Bytes& data, std::size_t ring);

// Items, then (when asked) an "MA" item over everything before it, then the length word and the format.
Bytes keyBlob(const std::vector<Item>& items, const std::string& format, bool addCheck = true);

// "BV", "BC", "BA", "BL", "NN", optionally "NI", "EN" for a public key (numbers little-endian).
std::vector<Item> publicItems(const Bytes& modulus, const Bytes& exponent, std::uint16_t bits, bool withNi = false);

// "BV", "BC", "BA", "BL", "NN", "EN", "PN", "QN", "DP", "DQ", "CR" for a private key.
std::vector<Item> privateItems(const Bytes& modulus, const Bytes& exponent, std::uint16_t bits, const Bytes& p,
                               const Bytes& q, const Bytes& dp, const Bytes& dq, const Bytes& qinv);

// The 10-byte RsaKeyBlob header (kind 3, public) before a key item.
Bytes rsaKeyBlob(const Bytes& keyItem, std::uint8_t publicFlag = 1);

// A KeyContainer whose item 5 holds this RsaKeyBlob, with small fillers as items 3, 4, 6 and 7.
Bytes keyContainer(const Bytes& item5);

}  // namespace authtest
