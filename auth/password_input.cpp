// A password as the exchange hashes it: the letters a to z upper-cased in the caller's buffer, every
// other byte as it is, and the bytes before the terminator hashed under the user's password-hash ID.
#include "auth/login_exchange.h"

namespace {

constexpr uint32 kLongestHashable = 0x7FFF;  // the hash takes a signed 16-bit length

}  // namespace

extern "C" uint8 DStoupper(uint8 c) { return c >= 'a' && c <= 'z' ? static_cast<uint8>(c - ('a' - 'A')) : c; }

namespace nwauth {

bool hashUpperCased(uint32 hashId, char* password, uint8 (&hash)[NDS_PASSWORD_HASH_SIZE], uint32& length) {
    uint32 n = 0;
    for (; password[n] != '\0'; ++n) password[n] = static_cast<char>(DStoupper(static_cast<uint8>(password[n])));
    length = n;
    if (n > kLongestHashable) return false;
    APHashPassword(hashId, static_cast<int16>(n), reinterpret_cast<const uint8*>(password), hash);
    return true;
}

}  // namespace nwauth
