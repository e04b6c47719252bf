/*
 * Loads OpenSSL's default provider, supplies random bytes and turns OpenSSL errors into text.
 * Small draws through nonceBytes come from a per-thread reserve, which needs no lock; larger ones
 * go straight to randomBytes.
 */
#include "server/crypto/openssl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>


namespace dsserver::crypto {

namespace {

// Loaded for the life of the process, for every worker, and unloaded with it. Nothing the server
// uses lives in the legacy provider: its RC2 is the directory algorithms' own.
struct Providers {
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
        if (standard != nullptr) OSSL_PROVIDER_unload(standard);
    }
};

}  // namespace

bool initialise(std::string* error) {
    // Built on the first call only, so a failed load is remembered and later calls return false
    // without trying again.
    static Providers providers;
    bool loaded = providers.standard != nullptr;
    if (!loaded && error != nullptr) *error = "OpenSSL's default provider is needed: " + lastError();
    return loaded;
}

bool randomBytes(std::span<std::uint8_t> out) {
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool nonceBytes(std::span<std::uint8_t> out) {
    constexpr std::size_t kReserve = 256;
    struct Reserve {
        std::array<std::uint8_t, kReserve> bytes{};
        // Starting as fully used makes the thread's first draw fill the reserve.
        std::size_t used = kReserve;
        ~Reserve() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    };
    thread_local Reserve reserve;
    if (out.size() > kReserve) return randomBytes(out);
    // A remainder too small for the request is dropped, not joined to new bytes: with 10 left and
    // 16 wanted, all 256 are drawn again and the request is served from the start.
    if (kReserve - reserve.used < out.size()) {
        if (!randomBytes(reserve.bytes)) return false;
        reserve.used = 0;
    }
    std::uint8_t* from = reserve.bytes.data() + reserve.used;
    std::copy_n(from, out.size(), out.begin());
    OPENSSL_cleanse(from, out.size());
    reserve.used += out.size();
    return true;
}

std::string lastError() {
    unsigned long e = ERR_get_error();
    if (e == 0) return "no OpenSSL error recorded";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    // ERR_get_error took one entry from this thread's queue; the rest are cleared so that a later
    // message does not report them.
    ERR_clear_error();
    return text;
}

}  // namespace dsserver::crypto
