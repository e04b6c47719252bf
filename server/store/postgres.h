// The PostgreSQL engine, which the replicas of a partition share: one libpq connection per worker,
// opened from a libpq connection URI (a password comes from libpq's own places: ~/.pgpass,
// PGPASSFILE, PGPASSWORD, never the tree file). A multi-host URI with target_session_attrs=read-write
// lets a broken connection reconnect to whichever server is primary now.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/store/database.h"

namespace dsserver::store {

// Whether the store locator names a PostgreSQL database rather than a file.
bool isPostgresUri(std::string_view locator);

std::unique_ptr<Database> openPostgres(const std::string& uri, std::string& error);

// Whether the URI carries a password (user:password@ or a password= parameter), which belongs in
// libpq's own places instead.
bool uriCarriesPassword(std::string_view uri);

// The URI as it may be shown: without a password, should one have been written into it.
std::string redactedUri(const std::string& uri);

}  // namespace dsserver::store
