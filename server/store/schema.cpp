#include "server/store/schema.h"

#include <string>

namespace dsserver::store {
namespace {

// Names compare as the directory compares them, without regard to (ASCII) case.
constexpr const char* kSchema = R"sql(
CREATE TABLE self(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  name TEXT NOT NULL,
  key_der BLOB NOT NULL,
  certificate BLOB NOT NULL);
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
  locked_until INTEGER NOT NULL);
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

}  // namespace

bool migrate(Database& db) {
    Transaction t(db);
    const std::string version = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    return t.begun() && db.exec(kSchema) && db.exec(version.c_str()) && t.commit();
}

}  // namespace dsserver::store
