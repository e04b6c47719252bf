/*
 * Turns the server's records into rows and back over one database connection, with the engine
 * chosen by the locator. A store is created with a fresh schema or opened and upgraded before use.
 * Changes that take an audit record write both in one transaction, so neither stands without the
 * other, and a return before the commit gives up the whole change. Callers that cache what they
 * read bracket their reads with beginReads and endReads and compare the stamp to see whether the
 * store has changed.
 */
#include "server/store/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "server/store/names.h"
#include "server/store/postgres.h"
#include "server/store/schema.h"
#include "server/store/sqlite.h"

namespace dsserver::store {
namespace {

std::span<const std::uint8_t> view(const crypto::SecureBytes& b) { return {b.data(), b.size()}; }

// The engine hands the blob out in an ordinary vector, so the secret is copied into SecureBytes
// and the plain copy wiped before its memory is freed. OPENSSL_cleanse is used because a plain
// memset just before the free may be optimised away.
crypto::SecureBytes secureBlob(const Statement& s, int column) {
    auto plain = s.blob(column);
    crypto::SecureBytes out(plain.begin(), plain.end());
    OPENSSL_cleanse(plain.data(), plain.size());
    return out;
}

// Opens no transaction of its own: inside a caller's transaction the record stands or falls with
// the change it describes.
bool insertAudit(Database& db, const AuditRecord& a) {
    return db.prepare("INSERT INTO audit(time, entry_id, client, verb, outcome, note) VALUES(?, ?, ?, ?, ?, ?)")
        .bind(1, a.time)
        .bind(2, static_cast<std::int64_t>(a.entryId))
        .bind(3, a.client)
        .bind(4, static_cast<std::int64_t>(a.verb))
        .bind(5, static_cast<std::int64_t>(a.outcome))
        .bind(6, a.note)
        .run();
}

// Reads two neighbouring columns, so a SELECT must list min_length directly before history:
// `first` is 2 in partitions() and 5 in user().
Policy policyOf(const Statement& s, int first) {
    Policy p;
    p.minimumLength = static_cast<unsigned>(s.integer(first));
    p.history = static_cast<unsigned>(s.integer(first + 1));
    return p;
}

// The test switch of the kill test: a change pauses inside its transaction while the file that
// DSSERVER_HOLD_CHANGE names exists, so that a process can be killed with the transaction open.
void holdInsideTransaction() {
#if DSPASS_TEST_SWITCHES
    // The environment is read once per process; changing the variable later has no effect.
    static const std::string holdFile = [] {
        const char* hold = std::getenv("DSSERVER_HOLD_CHANGE");
        return std::string(hold != nullptr ? hold : "");
    }();
    if (holdFile.empty()) return;
    // The ".held" file tells the test that the transaction is open and the process can be killed.
    std::ofstream(holdFile + ".held") << "inside the change's transaction\n";
    struct stat st {};
    // The wait ends when the hold file is removed, or after 600 rounds of 50 ms, about 30 seconds,
    // so a forgotten file cannot block the change for good.
    for (int i = 0; i < 600 && ::stat(holdFile.c_str(), &st) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
}

// The mode matters to SQLite alone; for a PostgreSQL locator it is ignored, and migrate() or
// schemaVersion() finds out what the database holds.
std::unique_ptr<Database> openDatabase(const std::string& locator, OpenMode mode, std::string& error) {
    return isPostgresUri(locator) ? openPostgres(locator, error) : openSqlite(locator, mode, error);
}

}  // namespace

Store::Store(std::unique_ptr<Database> db, std::string server) : db_(std::move(db)), server_(std::move(server)) {}

std::unique_ptr<Store> Store::create(const std::string& locator, std::string& error) {
    auto db = openDatabase(locator, OpenMode::create, error);
    if (!db) return nullptr;
    if (!migrate(*db)) {
        // A new SQLite file cannot hold a store, since opening it for creation refuses an existing
        // one, so only PostgreSQL is asked whether a store is the reason for the failure. The
        // messages carry the redacted locator, as a URI may contain a password.
        error = isPostgresUri(locator) && schemaVersion(*db)
                    ? redactedUri(locator) + ": holds a dsserver store already; drop its tables to start afresh"
                    : redactedUri(locator) + ": cannot write the schema: " + db->error();
        return nullptr;
    }
    return std::unique_ptr<Store>(new Store(std::move(db), {}));
}

std::unique_ptr<Store> Store::open(const std::string& locator, std::string& error, const std::string& server) {
    auto db = openDatabase(locator, OpenMode::existing, error);
    if (!db) return nullptr;
    // A database without a store counts as version 0 and so falls under the same refusal as a
    // version out of range.
    const int version = schemaVersion(*db).value_or(0);
    if (version < 1 || version > kSchemaVersion) {
        error = redactedUri(locator) + ": not a dsserver store of schema version 1 to " + std::to_string(kSchemaVersion);
        return nullptr;
    }
    if (!upgrade(*db, version)) {
        error = redactedUri(locator) + ": cannot bring the store from schema version " + std::to_string(version) + " to " +
                std::to_string(kSchemaVersion) + ": " + db->error();
        return nullptr;
    }
    return std::unique_ptr<Store>(new Store(std::move(db), server));
}

bool Store::setSelf(const Self& s) {
    return db_->prepare("INSERT INTO self(name, key_der, certificate) VALUES(?, ?, ?) ON CONFLICT(name) DO UPDATE"
                        " SET key_der = excluded.key_der, certificate = excluded.certificate")
        .bind(1, s.server.name)
        .bind(2, view(s.keyDer))
        .bind(3, s.certificate)
        .run();
}

bool Store::addServer(const ServerRecord& s) {
    return db_->prepare("INSERT INTO servers(name, dn, host, port, network) VALUES(?, ?, ?, ?, ?)")
        .bind(1, s.name)
        .bind(2, s.dn)
        .bind(3, s.host)
        .bind(4, static_cast<std::int64_t>(s.port))
        .bind(5, static_cast<std::int64_t>(s.network))
        .run();
}

bool Store::addPartition(const Partition& p) {
    bool ok = db_->prepare("INSERT INTO partitions(root, referral, min_length, history) VALUES(?, ?, ?, ?)")
                  .bind(1, p.root)
                  .bind(2, std::string_view(p.referral == Referral::entry ? "entry" : "list"))
                  .bind(3, static_cast<std::int64_t>(p.policy.minimumLength))
                  .bind(4, static_cast<std::int64_t>(p.policy.history))
                  .run();
    // Each replica row keeps its index as position, which partitions() sorts by to give the
    // servers back in this order. The partition row goes in first, and the first failure stops the
    // loop.
    for (std::size_t i = 0; ok && i < p.servers.size(); ++i)
        ok = db_->prepare("INSERT INTO replicas(root, server, position) VALUES(?, ?, ?)")
                 .bind(1, p.root)
                 .bind(2, p.servers[i])
                 .bind(3, static_cast<std::int64_t>(i))
                 .run();
    return ok;
}

// An empty certificate is stored as NULL rather than as a zero-length blob, because
// certificateOf() takes NULL to mean that the entry has none.
bool Store::addEntry(const Entry& e, const Bytes& certificate) {
    auto s = db_->prepare("INSERT INTO entries(id, name, kind, certificate) VALUES(?, ?, ?, ?)");
    s.bind(1, static_cast<std::int64_t>(e.id)).bind(2, e.name).bind(3, e.kind);
    if (certificate.empty())
        s.bindNull(4);
    else
        s.bind(4, certificate);
    return s.run();
}

bool Store::addExternalReference(const std::string& name, std::uint32_t entryId) {
    return db_->prepare("INSERT INTO external_refs(name, entry_id) VALUES(?, ?)")
        .bind(1, name)
        .bind(2, static_cast<std::int64_t>(entryId))
        .run();
}

// The failure count and lock times start at zero whatever the record passed in says, and the
// disabled flag is left to the column's default.
bool Store::addUser(const User& u) {
    auto s = db_->prepare(
        "INSERT INTO users(entry_id, hash_id, hash, encrypted_key, public_key, min_length, history, failures,"
        " first_failure, locked_until) VALUES(?, ?, ?, ?, ?, ?, ?, 0, 0, 0)");
    s.bind(1, static_cast<std::int64_t>(u.entryId))
        .bind(2, static_cast<std::int64_t>(u.hashId))
        .bind(3, view(u.hash))
        .bind(4, u.encryptedKey)
        .bind(5, u.publicKey);
    // NULL in both columns marks a user without a policy of its own; user() then looks up the
    // partition's at each read instead of keeping a copy that could go stale.
    if (u.ownPolicy) {
        s.bind(6, static_cast<std::int64_t>(u.policy.minimumLength)).bind(7, static_cast<std::int64_t>(u.policy.history));
    } else {
        s.bindNull(6).bindNull(7);
    }
    return s.run();
}

// The table holds a single row with id 1, so a second call overwrites the first one's values.
bool Store::setSettings(const Settings& s) {
    return db_->prepare(
                  "INSERT INTO settings(id, challenge_seconds, lock_attempts, lock_window, lock_seconds)"
                  " VALUES(1, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET challenge_seconds = excluded.challenge_seconds,"
                  " lock_attempts = excluded.lock_attempts, lock_window = excluded.lock_window,"
                  " lock_seconds = excluded.lock_seconds")
        .bind(1, static_cast<std::int64_t>(s.challengeSeconds))
        .bind(2, static_cast<std::int64_t>(s.lockout.attempts))
        .bind(3, static_cast<std::int64_t>(s.lockout.windowSeconds))
        .bind(4, static_cast<std::int64_t>(s.lockout.lockSeconds))
        .run();
}

// The join yields an identity only if the servers table has a row of the same name, since the
// address and network number are kept there alone. Both uses of ?1 take the one bound value.
std::optional<Self> Store::self() {
    auto s = db_->prepare(
        "SELECT s.name, v.dn, v.host, v.port, v.network, s.key_der, s.certificate FROM self s"
        " JOIN servers v ON v.name = s.name WHERE ?1 = '' OR s.name = ?1 ORDER BY s.name LIMIT 1");
    s.bind(1, server_);
    if (!s.step()) return std::nullopt;
    Self r;
    r.server = {s.text(0), s.text(1), s.text(2), static_cast<std::uint16_t>(s.integer(3)),
                static_cast<std::uint32_t>(s.integer(4))};
    r.keyDer = secureBlob(s, 5);
    r.certificate = s.blob(6);
    return r;
}

std::optional<Settings> Store::settings() {
    auto s = db_->prepare("SELECT challenge_seconds, lock_attempts, lock_window, lock_seconds FROM settings WHERE id = 1");
    if (!s.step()) return std::nullopt;
    Settings r;
    r.challengeSeconds = static_cast<unsigned>(s.integer(0));
    r.lockout = {static_cast<unsigned>(s.integer(1)), static_cast<unsigned>(s.integer(2)),
                 static_cast<unsigned>(s.integer(3))};
    return r;
}

std::optional<Entry> Store::entryByName(const std::string& name) {
    auto s = db_->prepare("SELECT id, name, kind FROM entries WHERE name = ?");
    s.bind(1, name);
    if (!s.step()) return std::nullopt;
    return Entry{static_cast<std::uint32_t>(s.integer(0)), s.text(1), s.text(2)};
}

std::optional<Entry> Store::entryById(std::uint32_t id) {
    auto s = db_->prepare("SELECT id, name, kind FROM entries WHERE id = ?");
    s.bind(1, static_cast<std::int64_t>(id));
    if (!s.step()) return std::nullopt;
    return Entry{static_cast<std::uint32_t>(s.integer(0)), s.text(1), s.text(2)};
}

std::optional<Bytes> Store::certificateOf(std::uint32_t entryId) {
    auto s = db_->prepare("SELECT certificate FROM entries WHERE id = ? AND certificate IS NOT NULL");
    s.bind(1, static_cast<std::int64_t>(entryId));
    if (!s.step()) return std::nullopt;
    return s.blob(0);
}

std::vector<Partition> Store::partitions() {
    std::vector<Partition> out;
    auto s = db_->prepare("SELECT root, referral, min_length, history FROM partitions ORDER BY root");
    while (s.step()) out.push_back({s.text(0), {}, s.text(1) == "entry" ? Referral::entry : Referral::list, policyOf(s, 2)});
    // Finishes the first query before the next one starts on the same connection.
    s.reset();
    // The replicas come in a second pass and are matched to their partition through nameKey rather
    // than by plain string equality. Sorting by position keeps each server list in its stored
    // order.
    auto r = db_->prepare("SELECT root, server FROM replicas ORDER BY root, position");
    while (r.step()) {
        std::string root = r.text(0);
        for (auto& p : out)
            if (nameKey(p.root) == nameKey(root)) p.servers.push_back(r.text(1));
    }
    return out;
}

std::optional<ServerRecord> Store::server(const std::string& name) {
    auto s = db_->prepare("SELECT name, dn, host, port, network FROM servers WHERE name = ?");
    s.bind(1, name);
    if (!s.step()) return std::nullopt;
    return ServerRecord{s.text(0), s.text(1), s.text(2), static_cast<std::uint16_t>(s.integer(3)),
                        static_cast<std::uint32_t>(s.integer(4))};
}

std::vector<ServerRecord> Store::servers() {
    std::vector<ServerRecord> out;
    auto s = db_->prepare("SELECT name, dn, host, port, network FROM servers ORDER BY name");
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), static_cast<std::uint16_t>(s.integer(3)),
                       static_cast<std::uint32_t>(s.integer(4))});
    return out;
}

std::optional<std::uint32_t> Store::externalReference(const std::string& name) {
    auto s = db_->prepare("SELECT entry_id FROM external_refs WHERE name = ?");
    s.bind(1, name);
    if (!s.step()) return std::nullopt;
    return static_cast<std::uint32_t>(s.integer(0));
}

std::optional<User> Store::user(std::uint32_t entryId) {
    auto s = db_->prepare(
        "SELECT u.entry_id, u.hash_id, u.hash, u.encrypted_key, u.public_key, u.min_length, u.history,"
        " u.failures, u.first_failure, u.locked_until, e.name, u.disabled FROM users u JOIN entries e ON e.id = u.entry_id"
        " WHERE u.entry_id = ?");
    s.bind(1, static_cast<std::int64_t>(entryId));
    if (!s.step()) return std::nullopt;
    User u;
    u.entryId = static_cast<std::uint32_t>(s.integer(0));
    u.hashId = static_cast<std::uint32_t>(s.integer(1));
    u.hash = secureBlob(s, 2);
    u.encryptedKey = s.blob(3);
    u.publicKey = s.blob(4);
    // min_length alone decides: addUser() and setUserPolicy() write both policy columns or set
    // both to NULL.
    u.ownPolicy = !s.isNull(5);
    if (u.ownPolicy) u.policy = policyOf(s, 5);
    u.failures = static_cast<unsigned>(s.integer(7));
    u.firstFailure = s.integer(8);
    u.lockedUntil = s.integer(9);
    u.disabled = s.integer(11) != 0;
    // Copied out of the row before partitionPolicy() runs queries of its own on the connection.
    std::string name = s.text(10);
    if (!u.ownPolicy) u.policy = partitionPolicy(name);
    return u;
}

// The policy of the partition that holds the name.
Policy Store::partitionPolicy(const std::string& name) {
    // A name outside the known partitions gets the default policy, with minimum length 0 and
    // history 0, which bars nothing.
    auto p = partitionOf(partitions(), name);
    return p ? p->policy : Policy{};
}

std::vector<std::uint32_t> Store::users() {
    std::vector<std::uint32_t> out;
    auto s = db_->prepare("SELECT entry_id FROM users ORDER BY entry_id");
    while (s.step()) out.push_back(static_cast<std::uint32_t>(s.integer(0)));
    return out;
}

// Counts one failed login and returns true only if the account is locked afterwards and the change
// was committed. False therefore means either not locked or not recorded.
bool Store::recordFailure(std::uint32_t entryId, std::int64_t now, const Lockout& lockout, const AuditRecord& audit) {
    Transaction t(*db_);
    // Reading under the lock keeps two failures at once from both starting at the same count and
    // being stored as one.
    auto s = db_->prepare("SELECT failures, first_failure, locked_until FROM users WHERE entry_id = ? FOR UPDATE");
    s.bind(1, static_cast<std::int64_t>(entryId));
    if (!t.begun() || !s.step()) return false;
    std::int64_t failures = s.integer(0), first = s.integer(1), lockedUntil = s.integer(2);
    // The window runs from the first failure, not the latest. With 600 seconds and a first failure
    // at 1000, one at 1599 still adds to the count, while one at 1600 starts again at 1.
    if (failures == 0 || now - first >= lockout.windowSeconds) {
        failures = 0;
        first = now;
    }
    ++failures;
    bool locked = lockedUntil > now;
    // With 5 attempts and a lock of 900 seconds, failures at 1000, 1100, 1200, 1300 and 1400 lock
    // the account until 2300 and set the count back to 0. Failures during a lock are counted but
    // do not extend it, and 0 attempts turns locking off.
    if (lockout.attempts != 0 && failures >= lockout.attempts && !locked) {
        lockedUntil = now + lockout.lockSeconds;
        locked = true;
        failures = 0;
    }
    bool ok = db_->prepare("UPDATE users SET failures = ?, first_failure = ?, locked_until = ? WHERE entry_id = ?")
                  .bind(1, failures)
                  .bind(2, first)
                  .bind(3, lockedUntil)
                  .bind(4, static_cast<std::int64_t>(entryId))
                  .run() &&
              insertAudit(*db_, audit) && t.commit();
    return ok && locked;
}

// The condition on failures spares the usual login a row change, which would also alter the mark
// that beginReads() compares. A lock in force is left alone.
bool Store::clearFailures(std::uint32_t entryId) {
    return db_->prepare("UPDATE users SET failures = 0, first_failure = 0 WHERE entry_id = ? AND failures != 0")
        .bind(1, static_cast<std::int64_t>(entryId))
        .run();
}

bool Store::audit(const AuditRecord& record) { return insertAudit(*db_, record); }

// Looks at the newest `history` hashes only, so older rows still present under a formerly longer
// policy do not count. With history 0 nothing is read and nothing matches.
bool Store::historyHolds(std::uint32_t entryId, std::span<const std::uint8_t> hash, unsigned history) {
    auto s = db_->prepare("SELECT hash FROM password_history WHERE entry_id = ? ORDER BY id DESC LIMIT ?");
    s.bind(1, static_cast<std::int64_t>(entryId)).bind(2, static_cast<std::int64_t>(history));
    while (s.step()) {
        crypto::SecureBytes old = secureBlob(s, 0);
        // CRYPTO_memcmp takes the same time wherever the bytes differ, but needs equal lengths,
        // hence the size test first.
        if (old.size() == hash.size() && CRYPTO_memcmp(old.data(), hash.data(), hash.size()) == 0) return true;
    }
    return false;
}

// Adds the replaced hash and trims the list to the newest `keep`. With keep 3 and three hashes
// stored, the fourth goes in and the oldest goes out. With keep 0 nothing is added and the inner
// SELECT is empty, so the user's whole history is deleted. The caller must hold the transaction,
// so that the history and the new password change together.
bool Store::rememberHash(std::uint32_t entryId, std::span<const std::uint8_t> replaced, unsigned keep, std::int64_t now) {
    if (keep != 0 && !db_->prepare("INSERT INTO password_history(entry_id, hash, changed_at) VALUES(?, ?, ?)")
                          .bind(1, static_cast<std::int64_t>(entryId))
                          .bind(2, replaced)
                          .bind(3, now)
                          .run())
        return false;
    // Hashes the policy no longer bars are secrets kept for nothing.
    return db_->prepare(
                  "DELETE FROM password_history WHERE entry_id = ?1 AND id NOT IN"
                  " (SELECT id FROM password_history WHERE entry_id = ?1 ORDER BY id DESC LIMIT ?2)")
        .bind(1, static_cast<std::int64_t>(entryId))
        .bind(2, static_cast<std::int64_t>(keep))
        .run();
}

// Replaces the password if oldHash still matches the stored one. The checks run in the order
// stale, then reused, so a caller with an outdated proof learns nothing about the history. The new
// hash and the key encrypted under it go into one UPDATE, because either without the other would
// leave the private key unreadable.
ChangeResult Store::changePassword(std::uint32_t entryId, std::span<const std::uint8_t> oldHash,
                                   std::span<const std::uint8_t> newHash, const Bytes& newKey, unsigned history,
                                   std::int64_t now, const AuditRecord& audit) {
    Transaction t(*db_);
    if (!t.begun()) return ChangeResult::failed;
    // The row stays locked to the end of the transaction: of two changes at once, through two
    // replicas, the second reads the first one's hash and finds its own proof stale.
    auto s = db_->prepare("SELECT hash FROM users WHERE entry_id = ? FOR UPDATE");
    s.bind(1, static_cast<std::int64_t>(entryId));
    if (!s.step()) return ChangeResult::failed;
    crypto::SecureBytes current = secureBlob(s, 0);
    // The hash is already copied, so the query can be closed before the same transaction writes to
    // the row.
    s.reset();
    // Another worker may have changed the password since the request was checked.
    if (current.size() != oldHash.size() || CRYPTO_memcmp(current.data(), oldHash.data(), oldHash.size()) != 0)
        return ChangeResult::staleHash;
    // A policy that remembers earlier passwords bars the current one too.
    if (history != 0 && ((current.size() == newHash.size() &&
                          CRYPTO_memcmp(current.data(), newHash.data(), newHash.size()) == 0) ||
                         historyHolds(entryId, newHash, history)))
        return ChangeResult::reused;
    // The hash being replaced goes into the history before the UPDATE overwrites it. locked_until
    // is not touched here, unlike in setPassword().
    bool ok = rememberHash(entryId, view(current), history, now) &&
              db_->prepare("UPDATE users SET hash = ?, encrypted_key = ?, failures = 0, first_failure = 0 WHERE entry_id = ?")
                  .bind(1, newHash)
                  .bind(2, newKey)
                  .bind(3, static_cast<std::int64_t>(entryId))
                  .run() &&
              insertAudit(*db_, audit);
    if (!ok) return ChangeResult::failed;
    // Placed after the last write and before the commit, so a process killed here must leave the
    // old password, key and history in place.
    holdInsideTransaction();
    return t.commit() ? ChangeResult::changed : ChangeResult::failed;
}

// Sets a password without proof of the old one and without the reuse check, but still records the
// replaced hash. It also lifts a lock, while the disabled flag stays as it is.
bool Store::setPassword(std::uint32_t entryId, std::span<const std::uint8_t> newHash, const Bytes& newKey,
                        std::int64_t now, const AuditRecord& audit) {
    Transaction t(*db_);
    auto s = db_->prepare("SELECT hash FROM users WHERE entry_id = ? FOR UPDATE");
    s.bind(1, static_cast<std::int64_t>(entryId));
    if (!t.begun() || !s.step()) return false;
    crypto::SecureBytes current = secureBlob(s, 0);
    s.reset();
    // Read inside the same transaction to learn the policy in force, the user's own or the
    // partition's, whose history length decides how many hashes are kept.
    auto u = user(entryId);
    return u && rememberHash(entryId, view(current), u->policy.history, now) &&
           db_->prepare("UPDATE users SET hash = ?, encrypted_key = ?, failures = 0, first_failure = 0,"
                        " locked_until = 0 WHERE entry_id = ?")
               .bind(1, newHash)
               .bind(2, newKey)
               .bind(3, static_cast<std::int64_t>(entryId))
               .run() &&
           insertAudit(*db_, audit) && t.commit();
}

// Clears the count along with the lock; otherwise the next failure could add to an old count and
// lock the account again at once. A disabled account stays disabled.
bool Store::unlock(std::uint32_t entryId, const AuditRecord& audit) {
    Transaction t(*db_);
    return t.begun() &&
           db_->prepare("UPDATE users SET failures = 0, first_failure = 0, locked_until = 0 WHERE entry_id = ?")
               .bind(1, static_cast<std::int64_t>(entryId))
               .run() &&
           insertAudit(*db_, audit) && t.commit();
}

bool Store::setServerAddress(const std::string& name, const std::string& host, std::uint16_t port) {
    return db_->prepare("UPDATE servers SET host = ?, port = ? WHERE name = ?")
        .bind(1, host)
        .bind(2, static_cast<std::int64_t>(port))
        .bind(3, name)
        .run();
}

std::vector<AuditRecord> Store::auditLog(std::optional<std::uint32_t> entryId, unsigned limit) {
    std::vector<AuditRecord> out;
    auto s = db_->prepare(
        "SELECT time, entry_id, client, verb, outcome, note FROM audit WHERE ?1 < 0 OR entry_id = ?1"
        " ORDER BY id DESC LIMIT ?2");
    s.bind(1, entryId ? static_cast<std::int64_t>(*entryId) : std::int64_t{-1});  // -1: every entry
    s.bind(2, static_cast<std::int64_t>(limit));
    while (s.step())
        out.push_back({s.integer(0), static_cast<std::uint32_t>(s.integer(1)), s.text(2), static_cast<int>(s.integer(3)),
                       static_cast<int>(s.integer(4)), s.text(5)});
    // Sorting downwards with a limit picks the newest records, and the reversal puts them in order
    // of time of writing: of ids 1 to 10 with limit 3, the query gives 10, 9, 8 and the caller
    // gets 8, 9, 10.
    std::reverse(out.begin(), out.end());
    return out;
}

// Opens a snapshot and returns a stamp that moves when the engine's commit mark differs from the
// one seen last. A caller may keep what it read under a stamp for as long as it gets the same one
// back. Nothing is returned if the snapshot or its mark cannot be had, and then no snapshot stays
// open.
std::optional<std::uint64_t> Store::beginReads() {
    // Calls do not nest: a second one joins the open snapshot, and the first endReads() closes it
    // for both.
    if (reading_) return changeStamp_;
    if (!db_->beginSnapshot()) return std::nullopt;
    auto mark = db_->commitMark();
    if (!mark) {
        db_->endSnapshot();
        return std::nullopt;
    }
    reading_ = true;
    // The mark is text meant only for comparing, so a counter stands in for it: marks "3:17",
    // "3:17", "4:17" move the stamp on the first change and again at the third read, but not at
    // the second.
    if (*mark != commitMark_) ++changeStamp_;
    commitMark_ = std::move(*mark);
    return changeStamp_;
}

// Does nothing without an open snapshot, so it may be called on any way out.
void Store::endReads() {
    if (!reading_) return;
    reading_ = false;
    db_->endSnapshot();
}

// Deletes the records older than `before` and returns how many. A failure returns nothing, though
// the batches deleted until then stay deleted unless a surrounding transaction is rolled back.
std::optional<std::uint64_t> Store::pruneAudit(std::int64_t before) {
    // In batches, so that a large audit never holds the store's write lock for long; each batch is
    // found first, which both engines answer alike.
    constexpr std::int64_t kBatch = 10000;
    std::uint64_t removed = 0;
    for (;;) {
        auto batch = db_->prepare("SELECT count(*), max(id) FROM (SELECT id FROM audit WHERE time < ? ORDER BY id LIMIT ?) AS b");
        batch.bind(1, before).bind(2, kBatch);
        if (!batch.step()) return std::nullopt;
        const std::int64_t n = batch.integer(0);
        // Tested before max(id) is read, which is NULL when no row is left.
        if (n == 0) return removed;
        const std::int64_t last = batch.integer(1);
        // Ends the read before the delete. In WAL mode a read still open cannot turn into a write
        // once another connection has committed.
        batch.reset();
        // The time is tested again because ids up to `last` may include newer records if the clock
        // was ever set back.
        auto s = db_->prepare("DELETE FROM audit WHERE time < ? AND id <= ?");
        s.bind(1, before).bind(2, last);
        if (!s.run()) return std::nullopt;
        removed += static_cast<std::uint64_t>(n);
        // A short batch was the last one: 25000 old records go as 10000, 10000 and 5000, with no
        // further query to find nothing.
        if (n < kBatch) return removed;
    }
}

bool Store::integrityHolds() {
    if (db_->engine() == Database::Engine::postgresql) {
        // The engine keeps its own pages whole; what can be asked is that every user has its entry.
        auto s = db_->prepare("SELECT count(*) FROM users u LEFT JOIN entries e ON e.id = u.entry_id WHERE e.id IS NULL");
        return s.step() && s.integer(0) == 0;
    }
    // SQLite answers with the single row "ok" or with rows describing the damage, so the first row
    // settles it.
    auto s = db_->prepare("PRAGMA integrity_check");
    return s.step() && s.text(0) == "ok";
}

// Gives the user a new ID and writes the entry, the user and the audit record together. IDs
// already set in `u` or `audit` are overwritten.
std::optional<std::uint32_t> Store::addNewUser(const std::string& name, User u, AuditRecord audit) {
    Transaction t(*db_);
    if (!t.begun()) return std::nullopt;
    {
        // IDs carry the holder's number in their top byte: the next is one above the highest ever.
        auto top = db_->prepare(
            "SELECT max(v) FROM (SELECT max(id) AS v FROM entries UNION ALL SELECT max(last_entry_id) FROM self) AS ids");
        if (!top.step()) return std::nullopt;
        // Takes the higher of the entries present and the stored mark: if the highest entry is 41
        // but 45 was given out and deleted, the new ID is 46. Finding and storing it in one
        // transaction keeps two callers from getting the same number.
        u.entryId = static_cast<std::uint32_t>(top.integer(0)) + 1;
    }
    audit.entryId = u.entryId;
    // Every identity of a shared store keeps the same mark.
    if (!db_->prepare("UPDATE self SET last_entry_id = ?").bind(1, static_cast<std::int64_t>(u.entryId)).run() ||
        !addEntry({u.entryId, name, "user"}, {}) || !addUser(u) || !insertAudit(*db_, audit) || !t.commit())
        return std::nullopt;
    return u.entryId;
}

// Deletes from the outside in, as the history refers to the user and the user to its entry, and
// foreign keys would refuse another order. The mark is raised but never lowered, which also covers
// users whose ID did not come from addNewUser(). The test on kind keeps a server or container
// entry from being removed by its ID.
bool Store::deleteUser(std::uint32_t entryId, const AuditRecord& audit) {
    Transaction t(*db_);
    const auto id = static_cast<std::int64_t>(entryId);
    return t.begun() && db_->prepare("DELETE FROM password_history WHERE entry_id = ?").bind(1, id).run() &&
           db_->prepare("UPDATE self SET last_entry_id = ?1 WHERE last_entry_id < ?1").bind(1, id).run() &&
           db_->prepare("DELETE FROM users WHERE entry_id = ?").bind(1, id).run() &&
           db_->prepare("DELETE FROM entries WHERE id = ? AND kind = 'user'").bind(1, id).run() &&
           insertAudit(*db_, audit) && t.commit();
}

bool Store::removeExternalReference(const std::string& name) {
    return db_->prepare("DELETE FROM external_refs WHERE name = ?").bind(1, name).run();
}

bool Store::setDisabled(std::uint32_t entryId, bool disabled, const AuditRecord& audit) {
    Transaction t(*db_);
    return t.begun() &&
           db_->prepare("UPDATE users SET disabled = ? WHERE entry_id = ?")
               .bind(1, std::int64_t{disabled ? 1 : 0})
               .bind(2, static_cast<std::int64_t>(entryId))
               .run() &&
           insertAudit(*db_, audit) && t.commit();
}

// No policy writes NULL to both columns, which puts the user back under the partition's policy
// from the next user() call on.
bool Store::setUserPolicy(std::uint32_t entryId, std::optional<Policy> policy, const AuditRecord& audit) {
    Transaction t(*db_);
    auto s = db_->prepare("UPDATE users SET min_length = ?, history = ? WHERE entry_id = ?");
    if (policy)
        s.bind(1, static_cast<std::int64_t>(policy->minimumLength)).bind(2, static_cast<std::int64_t>(policy->history));
    else
        s.bindNull(1).bindNull(2);
    s.bind(3, static_cast<std::int64_t>(entryId));
    return t.begun() && s.run() && insertAudit(*db_, audit) && t.commit();
}

// Takes effect at the next read for users without a policy of their own; hashes beyond a shorter
// history stay until a user's password next changes.
bool Store::setPartitionPolicy(const std::string& root, const Policy& policy) {
    return db_->prepare("UPDATE partitions SET min_length = ?, history = ? WHERE root = ?")
        .bind(1, static_cast<std::int64_t>(policy.minimumLength))
        .bind(2, static_cast<std::int64_t>(policy.history))
        .bind(3, root)
        .run();
}

// Returns -1 when the query fails, so that a failure is not taken for an empty history.
std::int64_t Store::historySize(std::uint32_t entryId) {
    auto s = db_->prepare("SELECT count(*) FROM password_history WHERE entry_id = ?");
    s.bind(1, static_cast<std::int64_t>(entryId));
    return s.step() ? s.integer(0) : -1;
}

}  // namespace dsserver::store
