// The store's tables, and the migration that brings a new file to the current schema version.
#pragma once

#include "server/store/sqlite.h"

namespace dsserver::store {

inline constexpr int kSchemaVersion = 1;

// Creates every table of an empty store in one transaction and sets PRAGMA user_version.
bool migrate(Database& db);

}  // namespace dsserver::store
