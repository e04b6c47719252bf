// The server's side of what the client seals, worked out with OpenSSL: envelopes opened with the server's
// private key, and secret-key blobs made and opened as a server makes and opens them. Every rule of the
// formats is checked; what breaks one is refused with the reason.
#pragma once

#include <optional>
#include <string>

#include "kit/openssl_oracle.h"

namespace authtest {

// The secret-key EncryptedBlob (algorithm 6) of the data under the key.
Bytes sealSecret(const Bytes& key, const Bytes& data);

struct Opened {
    std::optional<Bytes> plain;
    std::string why;  // what did not check out, when nothing opened
};

Opened openSecret(const Bytes& key, const Bytes& blob);
// An envelope sealed with the public half of the key: its two items, the RSA-sealed secret and the data
// under it.
Opened openEnvelope(const OracleKey& key, const Bytes& envelope);

}  // namespace authtest
