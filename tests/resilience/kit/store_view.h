// What a server's store holds, read straight from its file as the harnesses check it: which password
// a user has, the private key under it, the audit, and SQLite's own integrity check. Opening it
// beside a running server is safe: the store is in WAL mode and these are reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace resilience {

using Bytes = std::vector<std::uint8_t>;

class StoreView {
public:
    static std::unique_ptr<StoreView> open(const std::string& path, std::string& error);

    std::optional<std::uint32_t> entryId(const std::string& name);
    // Whether the user's stored hash is this password's.
    bool holds(std::uint32_t entryId, const std::string& password);
    // The user's private key blob opened under this password, or nothing when it does not open.
    std::optional<Bytes> privateKey(std::uint32_t entryId, const std::string& password);
    std::optional<dsserver::store::User> user(std::uint32_t entryId);
    std::vector<dsserver::store::AuditRecord> audit(std::optional<std::uint32_t> entryId = std::nullopt);
    bool integrityHolds();
    // Whether a read of this view failed (a database that went away): what it answered since may
    // say "absent" or "no" for a read that failed.
    bool failed() const { return store_->database().failures() != 0; }

private:
    explicit StoreView(std::unique_ptr<dsserver::store::Store> store) : store_(std::move(store)) {}
    std::unique_ptr<dsserver::store::Store> store_;
};

inline constexpr int kVerbChange = 55;
inline constexpr int kVerbVerify = 56;
inline constexpr int kVerbFinishLogin = 58;

// Audit records of changes that were stored (verb 55, outcome 0), and of refusals of any verb.
std::size_t changesIn(const std::vector<dsserver::store::AuditRecord>& audit);
std::size_t refusalsIn(const std::vector<dsserver::store::AuditRecord>& audit);

// The counters a server reports on its way out after SIGTERM, read from its standard error.
struct ServerCounters {
    std::uint64_t datagrams = 0, replies = 0, messages = 0, resent = 0, dropped = 0;
};
// The counters of the last run in the log, or nothing when it reported none.
std::optional<ServerCounters> lastCounters(const std::string& log);

// The resident set of a process in KiB, from /proc; 0 when it cannot be read.
std::uint64_t residentKiB(int pid);

}  // namespace resilience
