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

// The servers whose stores the folder holds, by name (of replicas sharing one store only the first);
// when none, the error says why (a folder that cannot be read, or one without stores).
std::vector<std::string> storesIn(const std::string& dir, std::string& error);
std::vector<std::string> storesIn(const std::string& dir);

// The store at the path (or URI), or nothing and a reason that names the missing right and what to
// do; `server` names the identity self() reads (see store::Store::open).
std::unique_ptr<store::Store> openStore(const std::string& path, std::string& error, const std::string& server = {});

struct HeldEntry {
    std::string server;
    std::unique_ptr<store::Store> store;
    store::Entry entry;
};

// The store that holds the entry (not merely a reference to it), opened; nothing and an error otherwise.
std::optional<HeldEntry> findHolder(const std::string& dir, const std::string& name, std::string& error);

// A whole decimal number from low to high, and nothing else.
bool parseNumber(const std::string& text, unsigned low, unsigned high, unsigned& out);

}  // namespace dsserver::admin
