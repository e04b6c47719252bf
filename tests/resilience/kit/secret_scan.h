// Looking for secrets where they must not be: the exact bytes of passwords, hashes, the login pad and
// the private key, in memory and in files. Long secrets are looked for piece by piece, so that a part
// of one left behind is found too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace resilience {

struct Needle {
    std::string name;  // what it is a piece of, e.g. "login pad bytes 64-71"
    std::vector<std::uint8_t> bytes;
};

class SecretSet {
public:
    void add(const std::string& name, std::span<const std::uint8_t> bytes);
    void add(const std::string& name, const std::string& text);
    // Pieces of `piece` bytes; pieces with fewer than `distinct` different byte values are skipped, so
    // that the framing and zeros of a blob do not count as its secret, and so are pieces found in
    // `known`, what is public of it (a private key blob carries the public modulus).
    void addPieces(const std::string& name, std::span<const std::uint8_t> bytes, std::size_t piece, std::size_t distinct,
                   std::span<const std::uint8_t> known = {});
    const std::vector<Needle>& needles() const { return needles_; }

private:
    std::vector<Needle> needles_;
};

// The names of the needles found in the bytes, each once.
std::vector<std::string> findSecrets(std::span<const std::uint8_t> haystack, const SecretSet& secrets);

struct FileFinding {
    std::filesystem::path file;
    std::string secret;
};

// Every regular file under the folder, and each secret found in it.
std::vector<FileFinding> scanFolder(const std::filesystem::path& folder, const SecretSet& secrets);

// Regular files under the folder whose permissions let anyone but the owner read or write them.
std::vector<std::filesystem::path> filesOpenToOthers(const std::filesystem::path& folder);

}  // namespace resilience
