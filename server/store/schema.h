// The store's tables, and the migration that brings a new file to the current schema version.
#pragma once

#include "server/store/sqlite.h"

namespace dsserver::store {

inline constexpr int kSchemaVersion = 2;

// Creates every table of an empty store in one transaction and sets PRAGMA user_version.
bool migrate(Database& db);

// Brings a store of an earlier version (`from`, 1 or later) to the current one, in one transaction.
bool upgrade(Database& db, int from);

}  // namespace dsserver::store
