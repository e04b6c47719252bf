// A directory of stores: one SQLite file per server, named for the server, in one folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace dsserver::admin {

std::string storePath(const std::string& dir, const std::string& server);

// The servers whose stores the folder holds, by name; when none, the error says why (a folder that
// cannot be read, or one without stores).
std::vector<std::string> storesIn(const std::string& dir, std::string& error);
std::vector<std::string> storesIn(const std::string& dir);

// The store at the path, or nothing and a reason that names the missing right and what to do.
std::unique_ptr<store::Store> openStore(const std::string& path, std::string& error);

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
