// One server's store, or the store that the replicas of a partition share: each server's own key and
// certificate, the partition map, the entries it holds with their entry IDs, users with their
// password hash and private key encrypted under it, lockout counters, policy, and an audit of changes
// and refusals (never a secret). Every change is one transaction. The same operations and guarantees
// on either engine behind it: a SQLite file, or a PostgreSQL database named by a libpq URI.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/crypto/secure_bytes.h"
#include "server/store/records.h"
#include "server/store/database.h"
#include "server/wire/bytes.h"

namespace dsserver::store {

enum class ChangeResult { changed, staleHash, reused, failed };

class Store {
public:
    // The locator is a file path or a postgresql:// URI. `server` names the server whose identity
    // self() reads; empty: the store's only one (a SQLite store holds one).
    static std::unique_ptr<Store> create(const std::string& locator, std::string& error);
    static std::unique_ptr<Store> open(const std::string& locator, std::string& error, const std::string& server = {});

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
    // Removes the audit rows written before `before` (seconds since the epoch), a batch to each
    // transaction so that no writer waits long; how many went, or nothing when the store failed.
    std::optional<std::uint64_t> pruneAudit(std::int64_t before);
    bool integrityHolds();
    // False while the database cannot be reached (a shared store whose server is down or gave way).
    bool reachable() { return db_->reachable(); }

    // Administration after init. A new user entry and its user record under an entry ID taken inside
    // the same transaction, so that concurrent adds never pick the same one; the ID, or nothing.
    std::optional<std::uint32_t> addNewUser(const std::string& name, User u, AuditRecord audit);
    // The user record, its password history and its entry; the audit keeps what it recorded.
    bool deleteUser(std::uint32_t entryId, const AuditRecord& audit);
    bool removeExternalReference(const std::string& name);
    bool setDisabled(std::uint32_t entryId, bool disabled, const AuditRecord& audit);
    // The user's own policy, or none: the partition's applies again.
    bool setUserPolicy(std::uint32_t entryId, std::optional<Policy> policy, const AuditRecord& audit);
    bool setPartitionPolicy(const std::string& root, const Policy& policy);
    // Earlier hashes kept for the user (at most as many as the policy's history bars).
    std::int64_t historySize(std::uint32_t entryId);

    // A read snapshot: the reads up to endReads() see the store as it is now. Returns a stamp that
    // differs from the one before whenever anything was committed in between, by this connection or
    // any other; nothing when no snapshot could be taken (the reads then each see the latest state).
    std::optional<std::uint64_t> beginReads();
    void endReads();

private:
    Store(std::unique_ptr<Database> db, std::string server);
    bool historyHolds(std::uint32_t entryId, std::span<const std::uint8_t> hash, unsigned history);
    // Moves the replaced hash into the history and keeps only the newest `keep` there.
    bool rememberHash(std::uint32_t entryId, std::span<const std::uint8_t> replaced, unsigned keep, std::int64_t now);
    Policy partitionPolicy(const std::string& name);
    std::unique_ptr<Database> db_;
    std::string server_;
    bool reading_ = false;
    std::string commitMark_;  // the database's mark at the last snapshot
    std::uint64_t changeStamp_ = 0;
};


}  // namespace dsserver::store
