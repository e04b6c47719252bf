#include "server/crypto/openssl.h"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <mutex>

namespace dsserver::crypto {

bool initialise(std::string* error) {
    static std::once_flag once;
    static bool loaded = false;
    static std::string reason;
    std::call_once(once, [] {
        // Both stay loaded for the life of the process: every worker uses them.
        OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        loaded = standard != nullptr && legacy != nullptr;
        if (!loaded) reason = "OpenSSL's default and legacy providers are needed (RC2): " + lastError();
    });
    if (!loaded && error != nullptr) *error = reason;
    return loaded;
}

bool randomBytes(std::span<std::uint8_t> out) {
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::string lastError() {
    unsigned long e = ERR_get_error();
    if (e == 0) return "no OpenSSL error recorded";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

}  // namespace dsserver::crypto
