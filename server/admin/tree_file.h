// The tree file: a JSON description of a directory tree from which `dsserver init` makes each
// server's store. Its servers with their names, entries and UDP addresses; its partitions and the
// server that holds each, or the replicas that hold it together over one shared PostgreSQL store;
// containers; users with their initial passwords and password policy.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/store/records.h"

namespace dsserver::admin {

struct TreeServer {
    store::ServerRecord record;  // name, entry (dn), host, port, network
    std::string store;           // the libpq URI of the store it shares; empty: a SQLite file of its own
};

struct TreeUser {
    std::string name;
    std::string password;
    bool ownPolicy = false;
    store::Policy policy;
    unsigned keyBits = 0;
};

struct Tree {
    store::Settings settings;
    unsigned keyBits = 512;  // of every key the tree file does not size itself
    std::vector<TreeServer> servers;
    std::vector<store::Partition> partitions;
    std::vector<std::string> partitionStores;  // each partition's "store", empty where none is given
    std::vector<std::string> containers;
    std::vector<TreeUser> users;
};

// The tree, or nothing with an error "FILE:LINE: what is wrong".
std::optional<Tree> readTreeFile(const std::string& path, std::string& error);

}  // namespace dsserver::admin
