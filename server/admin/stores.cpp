#include "server/admin/stores.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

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

std::string storePath(const std::string& dir, const std::string& server) {
    std::ifstream in(uriFilePath(dir, server));
    std::string uri;
    if (in && std::getline(in, uri) && !uri.empty()) return uri;
    return sqlitePath(dir, server);
}

bool writeUriFile(const std::string& dir, const std::string& server, const std::string& uri, std::string& error) {
    const std::string path = uriFilePath(dir, server);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string line = uri + "\n";
    bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) ::close(fd);
    if (!ok) error = path + ": cannot be written (it may exist already)";
    return ok;
}

std::vector<std::string> storesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(dir, ec))
        if (f.is_regular_file() && (f.path().extension() == kStoreSuffix || f.path().extension() == kUriSuffix))
            names.push_back(f.path().stem().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& n : names)
        if (seen.insert(storePath(dir, n)).second) out.push_back(n);
    return out;
}

std::optional<HeldEntry> findHolder(const std::string& dir, const std::string& name, std::string& error) {
    auto servers = storesIn(dir);
    if (servers.empty()) {
        error = dir + ": holds no store (make them with dsserver init)";
        return std::nullopt;
    }
    for (const auto& server : servers) {
        auto s = store::Store::open(storePath(dir, server), error);
        if (!s) return std::nullopt;
        if (auto e = s->entryByName(name)) return HeldEntry{server, std::move(s), *e};
    }
    error = "no store in " + dir + " holds \"" + name + "\"";
    return std::nullopt;
}

}  // namespace dsserver::admin
