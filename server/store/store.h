// One server's store: its own key and certificate, the partition map, the entries it holds with their
// entry IDs, users with their password hash and private key encrypted under it, lockout counters,
// policy, and an audit of changes and refusals (never a secret). Every change is one transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/crypto/secure_bytes.h"
#include "server/store/records.h"
#include "server/store/sqlite.h"
#include "server/wire/bytes.h"

namespace dsserver::store {

enum class ChangeResult { changed, staleHash, reused, failed };

class Store {
public:
    static std::unique_ptr<Store> create(const std::string& path, std::string& error);
    static std::unique_ptr<Store> open(const std::string& path, std::string& error);

    // Building a new store (dsserver init).
    bool setSelf(const Self& self);
    bool addServer(const ServerRecord& s);
    bool addPartition(const Partition& p);
    bool addEntry(const Entry& e, const Bytes& certificate);
    bool addExternalReference(const std::string& name, std::uint32_t entryId);
    bool addUser(const User& u);
    bool setSettings(const Settings& s);
    Database& database() { return *db_; }

    std::optional<Self> self();
    std::optional<Settings> settings();
    std::optional<Entry> entryByName(const std::string& name);
    std::optional<Entry> entryById(std::uint32_t id);
    std::optional<Bytes> certificateOf(std::uint32_t entryId);
    std::vector<Partition> partitions();
    std::optional<ServerRecord> server(const std::string& name);
    std::vector<ServerRecord> servers();
    std::optional<std::uint32_t> externalReference(const std::string& name);
    std::optional<User> user(std::uint32_t entryId);
    std::vector<std::uint32_t> users();

    // A refused proof: counts it in the window and locks the account when the count reaches the limit.
    // Returns whether the account is locked now.
    bool recordFailure(std::uint32_t entryId, std::int64_t now, const Lockout& lockout, const AuditRecord& audit);
    bool clearFailures(std::uint32_t entryId);
    bool audit(const AuditRecord& record);
    // New hash and key together, only while the stored hash is still `oldHash` and the new hash is
    // neither the current one nor among the last `history` ones.
    ChangeResult changePassword(std::uint32_t entryId, std::span<const std::uint8_t> oldHash,
                                std::span<const std::uint8_t> newHash, const Bytes& newKey, unsigned history,
                                std::int64_t now, const AuditRecord& audit);
    // An administrator's new password: hash and key together, the account unlocked.
    bool setPassword(std::uint32_t entryId, std::span<const std::uint8_t> newHash, const Bytes& newKey,
                     std::int64_t now, const AuditRecord& audit);
    bool unlock(std::uint32_t entryId, const AuditRecord& audit);
    bool setServerAddress(const std::string& name, const std::string& host, std::uint16_t port);
    std::vector<AuditRecord> auditLog(std::optional<std::uint32_t> entryId, unsigned limit);
    bool integrityHolds();

private:
    explicit Store(std::unique_ptr<Database> db);
    bool historyHolds(std::uint32_t entryId, std::span<const std::uint8_t> hash, unsigned history);
    Policy partitionPolicy(const std::string& name);
    std::unique_ptr<Database> db_;
};


}  // namespace dsserver::store
