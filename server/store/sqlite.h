// The SQLite engine: one file per server, WAL journal, synchronous=FULL, a busy timeout, statements
// kept prepared per connection.
#pragma once

#include <memory>
#include <string>

#include "server/store/database.h"

namespace dsserver::store {

enum class OpenMode { create, existing };

// Opens the file (created with mode 0600 for OpenMode::create, which refuses an existing file).
std::unique_ptr<Database> openSqlite(const std::string& path, OpenMode mode, std::string& error);

}  // namespace dsserver::store
