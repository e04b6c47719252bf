/*
 * Reads a server's results from the outside: its store through the server's own store and crypto
 * code, its final counters from its log text, and its memory use from /proc. A StoreView owns the
 * store it opened, and each query goes to that store again, so a view kept open can be asked
 * repeatedly while a server works. The audit counters take a list already fetched and need no
 * view.
 */
#include "kit/store_view.h"

#include <cstdio>
#include <fstream>

#include <openssl/crypto.h>

#include "server/crypto/openssl.h"
#include "server/crypto/password.h"
#include "server/crypto/secret_key.h"
#include "server/store/names.h"

namespace resilience {

std::unique_ptr<StoreView> StoreView::open(const std::string& path, std::string& error) {
    if (!dsserver::crypto::initialise(&error)) return nullptr;  // as the server's own commands do
    auto store = dsserver::store::Store::open(path, error);
    if (!store) return nullptr;
    return std::unique_ptr<StoreView>(new StoreView(std::move(store)));
}

std::optional<std::uint32_t> StoreView::entryId(const std::string& name) {
    // The normalised key is tried first, then the name exactly as given.
    auto e = store_->entryByName(dsserver::store::nameKey(name));
    if (!e) e = store_->entryByName(name);
    if (!e) return std::nullopt;
    return e->id;
}

std::optional<dsserver::store::User> StoreView::user(std::uint32_t entryId) { return store_->user(entryId); }

bool StoreView::holds(std::uint32_t entryId, const std::string& password) {
    auto u = store_->user(entryId);
    if (!u) return false;
    // The hash depends on the user's hashId as well as the password, so it must be computed per
    // user.
    auto hash = dsserver::crypto::passwordHash(u->hashId, password);
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return hash.size() == u->hash.size() && CRYPTO_memcmp(hash.data(), u->hash.data(), hash.size()) == 0;
}

std::optional<Bytes> StoreView::privateKey(std::uint32_t entryId, const std::string& password) {
    auto u = store_->user(entryId);
    if (!u) return std::nullopt;
    auto hash = dsserver::crypto::passwordHash(u->hashId, password);
    // The size the blob states must be exactly the size stored, so a truncated or padded blob
    // counts as not opening.
    if (dsserver::crypto::blobSize(u->encryptedKey) != u->encryptedKey.size()) return std::nullopt;
    auto key = dsserver::crypto::decryptWithSecretKey(hash, u->encryptedKey);
    if (!key) return std::nullopt;
    return Bytes(key->begin(), key->end());
}

std::vector<dsserver::store::AuditRecord> StoreView::audit(std::optional<std::uint32_t> entryId) {
    return store_->auditLog(entryId, 1u << 30);
}

bool StoreView::integrityHolds() { return store_->integrityHolds(); }

std::size_t changesIn(const std::vector<dsserver::store::AuditRecord>& audit) {
    std::size_t n = 0;
    for (const auto& a : audit) n += a.verb == kVerbChange && a.outcome == 0 ? 1 : 0;
    return n;
}

std::size_t refusalsIn(const std::vector<dsserver::store::AuditRecord>& audit) {
    std::size_t n = 0;
    for (const auto& a : audit) n += a.outcome != 0 ? 1 : 0;
    return n;
}

std::optional<ServerCounters> lastCounters(const std::string& log) {
    // A log may hold several runs of a server; searching from the end picks the last report.
    auto at = log.rfind(" stopped: ");
    if (at == std::string::npos) return std::nullopt;
    ServerCounters c;
    unsigned long long d, r, m, s, x;
    // All five numbers must be read; a line cut off after three gives nothing, not partly filled
    // counters.
    if (std::sscanf(log.c_str() + at, " stopped: %llu datagrams, %llu replies, %llu messages, %llu resent, %llu dropped",
                    &d, &r, &m, &s, &x) != 5)
        return std::nullopt;
    c = {d, r, m, s, x};
    return c;
}

std::uint64_t residentKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long kib = 0;
        // The space in the format matches any run of blanks, including the tab and padding in the
        // status file. A process that has gone has no such file, so the loop ends at once and 0 is
        // returned.
        if (std::sscanf(line.c_str(), "VmRSS: %llu kB", &kib) == 1) return kib;
    }
    return 0;
}

}  // namespace resilience
