/*
 * Collects named byte strings and searches buffers or whole folder trees for them, reporting names
 * and never the bytes. Long values go through addPieces, which turns them into several needles;
 * scanFolder reads each regular file whole and hands it to findSecrets. A separate check lists
 * files by their permission bits.
 */
#include "kit/secret_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>

namespace resilience {

namespace fs = std::filesystem;

void SecretSet::add(const std::string& name, std::span<const std::uint8_t> bytes) {
    // An empty needle would match every buffer, so it is not kept.
    if (!bytes.empty()) needles_.push_back({name, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

void SecretSet::add(const std::string& name, const std::string& text) {
    add(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecretSet::addPieces(const std::string& name, std::span<const std::uint8_t> bytes, std::size_t piece,
                          std::size_t distinct, std::span<const std::uint8_t> known) {
    // Pieces do not overlap, and a tail shorter than a piece is left out: 20 bytes in pieces of 8
    // give 0-7 and 8-15. The piece size must be above zero, or the loop never advances.
    for (std::size_t at = 0; at + piece <= bytes.size(); at += piece) {
        auto part = bytes.subspan(at, piece);
        if (std::set<std::uint8_t>(part.begin(), part.end()).size() < distinct) continue;
        // The match in the public bytes may be at any offset, not just a multiple of the piece
        // size.
        if (std::search(known.begin(), known.end(), part.begin(), part.end()) != known.end()) continue;
        add(name + " bytes " + std::to_string(at) + "-" + std::to_string(at + piece - 1), part);
    }
}

std::vector<std::string> findSecrets(std::span<const std::uint8_t> haystack, const SecretSet& secrets) {
    std::vector<std::string> found;
    for (const Needle& n : secrets.needles())
        if (std::search(haystack.begin(), haystack.end(), std::boyer_moore_horspool_searcher(n.bytes.begin(), n.bytes.end())) !=
            haystack.end())
            found.push_back(n.name);
    return found;
}

std::vector<FileFinding> scanFolder(const fs::path& folder, const SecretSet& secrets) {
    std::vector<FileFinding> out;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& name : findSecrets(bytes, secrets)) out.push_back({entry.path(), name});
    }
    return out;
}

std::vector<fs::path> filesOpenToOthers(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        struct stat st {};
        if (!entry.is_regular_file() || ::stat(entry.path().c_str(), &st) != 0) continue;
        // The mask covers every group and other bit, execute included: 0640 leaves 040 and is
        // listed, 0600 leaves 0 and is not.
        if ((st.st_mode & 077) != 0) out.push_back(entry.path());
    }
    return out;
}

}  // namespace resilience
