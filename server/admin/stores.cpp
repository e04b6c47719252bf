#include "server/admin/stores.h"

#include <algorithm>
#include <filesystem>

namespace dsserver::admin {

namespace fs = std::filesystem;
constexpr const char* kStoreSuffix = ".db";

std::string storePath(const std::string& dir, const std::string& server) {
    return (fs::path(dir) / (server + kStoreSuffix)).string();
}

std::vector<std::string> storesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(dir, ec))
        if (f.is_regular_file() && f.path().extension() == kStoreSuffix) out.push_back(f.path().stem().string());
    std::sort(out.begin(), out.end());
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
