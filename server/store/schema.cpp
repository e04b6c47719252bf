/*
 * Creates the tables of an empty store and brings an older store up to the current version. Both
 * paths do all their work in one transaction and write the version number last before the commit,
 * so an interrupted run leaves the old version together with the old tables. SQLite's user_version
 * is part of the database file and rolls back with the rest.
 */
#include "server/store/schema.h"

#include <iterator>
#include <string>

namespace dsserver::store {
namespace {

// Names compare as the directory compares them, without regard to (ASCII) case. self.last_entry_id is
// the highest entry ID ever given out after init, so that a deleted entry's ID is never given again.
constexpr const char* kSchema = R"sql(
CREATE TABLE self(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  name TEXT NOT NULL,
  key_der BLOB NOT NULL,
  certificate BLOB NOT NULL,
  last_entry_id INTEGER NOT NULL DEFAULT 0);
CREATE TABLE settings(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  challenge_seconds INTEGER NOT NULL,
  lock_attempts INTEGER NOT NULL,
  lock_window INTEGER NOT NULL,
  lock_seconds INTEGER NOT NULL);
CREATE TABLE servers(
  name TEXT PRIMARY KEY COLLATE NOCASE,
  dn TEXT NOT NULL COLLATE NOCASE,
  host TEXT NOT NULL,
  port INTEGER NOT NULL,
  network INTEGER NOT NULL);
CREATE TABLE partitions(
  root TEXT PRIMARY KEY COLLATE NOCASE,
  server TEXT NOT NULL REFERENCES servers(name),
  referral TEXT NOT NULL CHECK (referral IN ('list', 'entry')),
  min_length INTEGER NOT NULL,
  history INTEGER NOT NULL);
CREATE TABLE entries(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  kind TEXT NOT NULL CHECK (kind IN ('container', 'user', 'server')),
  certificate BLOB);
CREATE TABLE external_refs(
  name TEXT PRIMARY KEY COLLATE NOCASE,
  entry_id INTEGER NOT NULL);
CREATE TABLE users(
  entry_id INTEGER PRIMARY KEY REFERENCES entries(id),
  hash_id INTEGER NOT NULL,
  hash BLOB NOT NULL CHECK (length(hash) = 16),
  encrypted_key BLOB NOT NULL,
  public_key BLOB NOT NULL,
  min_length INTEGER,
  history INTEGER,
  failures INTEGER NOT NULL,
  first_failure INTEGER NOT NULL,
  locked_until INTEGER NOT NULL,
  disabled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE password_history(
  id INTEGER PRIMARY KEY,
  entry_id INTEGER NOT NULL REFERENCES users(entry_id),
  hash BLOB NOT NULL,
  changed_at INTEGER NOT NULL);
CREATE TABLE audit(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  entry_id INTEGER NOT NULL,
  client TEXT NOT NULL,
  verb INTEGER NOT NULL,
  outcome INTEGER NOT NULL,
  note TEXT NOT NULL);
CREATE INDEX audit_by_entry ON audit(entry_id, id);
CREATE INDEX audit_by_time ON audit(time);
)sql";

// From each version to the next, in order: index 0 brings version 1 to 2.
constexpr const char* kUpgrades[] = {
    "ALTER TABLE users ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE self ADD COLUMN last_entry_id INTEGER NOT NULL DEFAULT 0;",
};
static_assert(std::size(kUpgrades) == kSchemaVersion - 1);

std::string versionPragma(int version) { return "PRAGMA user_version = " + std::to_string(version); }

}  // namespace

// The tables are created without IF NOT EXISTS, so a store that has them already makes this fail,
// and without the commit nothing of the attempt remains.
bool migrate(Database& db) {
    Transaction t(db);
    return t.begun() && db.exec(kSchema) && db.exec(versionPragma(kSchemaVersion).c_str()) && t.commit();
}

bool upgrade(Database& db, int from) {
    // SQLite reports version 0 for a file that was never given one, so that is refused along with
    // versions newer than this code knows.
    if (from < 1 || from > kSchemaVersion) return false;
    // A current store returns before the transaction starts, so an ordinary open does not wait for
    // the write lock.
    if (from == kSchemaVersion) return true;
    Transaction t(db);
    auto version = db.prepare("PRAGMA user_version");
    // Another process may have upgraded the file since it was first read.
    if (!t.begun() || !version.step()) return false;
    const int now = static_cast<int>(version.integer(0));
    // Ends the read, so that no statement is still active while the tables are altered.
    version.reset();
    if (now == kSchemaVersion) return true;
    if (now < 1 || now > kSchemaVersion) return false;
    bool ok = true;
    // Starts at the version read inside the transaction rather than at `from`, so steps another
    // process has already committed are not run twice.
    for (int v = now; ok && v < kSchemaVersion; ++v) ok = db.exec(kUpgrades[v - 1]);
    return ok && db.exec(versionPragma(kSchemaVersion).c_str()) && t.commit();
}

}  // namespace dsserver::store
