// A directory of stores: a SQLite file per server, DIR/NAME.db, or for a replica of a partition on a
// shared store DIR/NAME.store, which holds the libpq URI of that store (mode 0600).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace dsserver::admin {

// The store locator of a server: its file, or the URI its .store file names.
std::string storePath(const std::string& dir, const std::string& server);
std::string sqlitePath(const std::string& dir, const std::string& server);
std::string uriFilePath(const std::string& dir, const std::string& server);
bool writeUriFile(const std::string& dir, const std::string& server, const std::string& uri, std::string& error);

// The servers whose stores the folder holds, by name; of replicas sharing one store only the first.
std::vector<std::string> storesIn(const std::string& dir);

struct HeldEntry {
    std::string server;
    std::unique_ptr<store::Store> store;
    store::Entry entry;
};

// The store that holds the entry (not merely a reference to it), opened; nothing and an error otherwise.
std::optional<HeldEntry> findHolder(const std::string& dir, const std::string& name, std::string& error);

}  // namespace dsserver::admin
