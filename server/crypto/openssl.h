// OpenSSL's libcrypto for the server: its default provider (RSA and the rest) and the random source.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dsserver::crypto {

// Loads the default provider once for the process; false (with OpenSSL's reason) when it is missing.
bool initialise(std::string* error = nullptr);

// Cryptographic random bytes; false when the generator fails, and then nothing may be used.
bool randomBytes(std::span<std::uint8_t> out);

// The same for values sent in the clear (challenges, connection draws), a few bytes at a time: taken
// from a reserve of this thread's that one call to the generator fills, since each call costs far
// more than the bytes. What is handed out is wiped from the reserve.
bool nonceBytes(std::span<std::uint8_t> out);

// The last OpenSSL error as text, for messages that name no secret.
std::string lastError();

}  // namespace dsserver::crypto
