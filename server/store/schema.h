// The store's tables, the same in both engines, and the migration that brings a new store to the
// current schema version (SQLite: PRAGMA user_version; PostgreSQL: the schema_version table).
#pragma once

#include <optional>

#include "server/store/database.h"

namespace dsserver::store {

inline constexpr int kSchemaVersion = 3;

// Creates every table of an empty store in one transaction and records the schema version. A
// PostgreSQL database that holds a store already is refused.
bool migrate(Database& db);

// Brings a store of an earlier version (`from`, 1 or later) to the current one, in one transaction.
bool upgrade(Database& db, int from);

// Removes every table of a PostgreSQL store (dsserver init undoing its own half-made work).
bool dropSchema(Database& db);

// The store's schema version; nothing when it holds no store.
std::optional<int> schemaVersion(Database& db);

}  // namespace dsserver::store
