/*
 * Finds, lists and opens the stores of a directory. A server name is turned into a locator, either
 * a connection URI read from its .store file or the path of its .db file, and the rest of the code
 * passes that locator on without asking which it is. Listing goes through the same locator, which
 * is how replicas of one shared store are recognised, and the search for an entry walks that list
 * and opens the stores in turn.
 */
#include "server/admin/stores.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "server/store/postgres.h"

namespace dsserver::admin {

namespace fs = std::filesystem;
constexpr const char* kStoreSuffix = ".db";
constexpr const char* kUriSuffix = ".store";

std::string sqlitePath(const std::string& dir, const std::string& server) {
    return (fs::path(dir) / (server + kStoreSuffix)).string();
}

std::string uriFilePath(const std::string& dir, const std::string& server) {
    return (fs::path(dir) / (server + kUriSuffix)).string();
}

// The .store file wins when both exist. If it is missing, or its first line is empty, the .db path
// is returned, whether or not that file exists.
std::string storePath(const std::string& dir, const std::string& server) {
    std::ifstream in(uriFilePath(dir, server));
    std::string uri;
    if (in && std::getline(in, uri) && !uri.empty()) return uri;
    return sqlitePath(dir, server);
}

bool writeUriFile(const std::string& dir, const std::string& server, const std::string& uri, std::string& error) {
    const std::string path = uriFilePath(dir, server);
    // O_EXCL makes an existing file an error, so a server's locator is not overwritten. Mode 0600
    // keeps the URI to its owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string line = uri + "\n";
    bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) ::close(fd);
    if (!ok) error = path + ": cannot be written (it may exist already)";
    return ok;
}

std::vector<std::string> storesIn(const std::string& dir, std::string& error) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        // Say why: a folder the command may not read is not an empty one.
        error = dir + ": " + ec.message() +
                (ec == std::errc::permission_denied ? " (run as the stores' owner, e.g. sudo -u dsserver)" : "");
        return out;
    }
    std::vector<std::string> names;
    for (const auto& f : it)
        if (f.is_regular_file(ec) && (f.path().extension() == kStoreSuffix || f.path().extension() == kUriSuffix))
            names.push_back(f.path().stem().string());
    std::sort(names.begin(), names.end());
    // Replicas that share one store count once, by the first of their names.
    std::set<std::string> seen;
    // A server with both a .db and a .store file appears twice in names but has one locator, so it
    // too is listed once. Sorting beforehand settles which replica's name is kept.
    for (const auto& n : names)
        if (seen.insert(storePath(dir, n)).second) out.push_back(n);
    if (out.empty()) error = dir + ": holds no store (make them with dsserver init)";
    return out;
}

std::vector<std::string> storesIn(const std::string& dir) {
    std::string ignored;
    return storesIn(dir, ignored);
}

std::unique_ptr<store::Store> openStore(const std::string& path, std::string& error, const std::string& server) {
    if (store::isPostgresUri(path)) return store::Store::open(path, error, server);  // the database names its refusal
    // SQLite says only "unable to open database file"; say which right is missing and what to do.
    const std::string dir = fs::path(path).parent_path().string();
    // Reads errno, so it has to be called straight after the access() that failed. Its nullptr
    // becomes the empty store pointer that openStore returns.
    auto refused = [&](const std::string& what, const char* hint) {
        error = what + ": " + std::strerror(errno) + hint;
        return nullptr;
    };
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        return refused(path, errno == ENOENT   ? " (make it with dsserver init, or put back a backup with dsserver restore)"
                             : errno == EACCES ? " (a store is its owner's only: run as that user, e.g. sudo -u dsserver)"
                                               : "");
    // A bare file name such as "a.db" has an empty parent path, which stands for the current
    // directory.
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0)
        return refused(dir, errno == EACCES ? " (the store's write-ahead log is written beside it: run as the folder's"
                                              " owner, e.g. sudo -u dsserver)"
                                            : "");
    return store::Store::open(path, error, server);
}

std::optional<HeldEntry> findHolder(const std::string& dir, const std::string& name, std::string& error) {
    auto servers = storesIn(dir, error);
    if (servers.empty()) return std::nullopt;
    for (const auto& server : servers) {
        auto s = openStore(storePath(dir, server), error);
        // A store that cannot be opened ends the search, because the entry might be in it and "no
        // store holds it" could be untrue.
        if (!s) return std::nullopt;
        if (auto e = s->entryByName(name)) return HeldEntry{server, std::move(s), *e};
    }
    error = "no store in " + dir + " holds \"" + name + "\"";
    return std::nullopt;
}

bool parseNumber(const std::string& text, unsigned low, unsigned high, unsigned& out) {
    // Nine digits at most keep the value within 999999999, so stoul cannot overflow. Signs and
    // spaces are refused, leading zeros are accepted, and out keeps its value on failure.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    unsigned long v = std::stoul(text);
    if (v < low || v > high) return false;
    out = static_cast<unsigned>(v);
    return true;
}

}  // namespace dsserver::admin
