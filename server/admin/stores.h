// A directory of stores: one SQLite file per server, named for the server, in one folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace dsserver::admin {

std::string storePath(const std::string& dir, const std::string& server);

// The servers whose stores the folder holds, by name.
std::vector<std::string> storesIn(const std::string& dir);

struct HeldEntry {
    std::string server;
    std::unique_ptr<store::Store> store;
    store::Entry entry;
};

// The store that holds the entry (not merely a reference to it), opened; nothing and an error otherwise.
std::optional<HeldEntry> findHolder(const std::string& dir, const std::string& name, std::string& error);

}  // namespace dsserver::admin
