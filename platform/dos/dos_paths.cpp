#include "platform/dos/dos_paths.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/selectors.h"

namespace platform::dos {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isLetter(char c) { return upper(c) != lower(c); }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool exists(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(dir / name, ec));
}

// A name of at most this many letters is matched by looking up each of its spellings (2^letters of
// them), so that the cost does not grow with the directory; a longer one, by reading the directory.
constexpr unsigned kMaxSpelledLetters = 8;

// The entry of dir whose name matches without regard to case: the exact name first, then the name in
// upper case (as DOS writes names), then any other spelling.
std::optional<std::filesystem::path> findEntry(const std::filesystem::path& dir, std::string_view name) {
    const std::string exact(name);
    if (exists(dir, exact)) return dir / exact;
    std::string upperCase(name);
    for (char& c : upperCase) c = upper(c);
    if (upperCase != exact && exists(dir, upperCase)) return dir / upperCase;
    std::string spelled(name);
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (isLetter(name[i])) letters.push_back(i);
    if (letters.size() <= kMaxSpelledLetters) {
        for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
            for (std::size_t k = 0; k < letters.size(); ++k)
                spelled[letters[k]] = (mask >> k & 1u) ? upper(name[letters[k]]) : lower(name[letters[k]]);
            if (spelled != exact && spelled != upperCase && exists(dir, spelled)) return dir / spelled;
        }
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    for (const auto& entry : it) {
        if (sameIgnoringCase(entry.path().filename().string(), name)) return entry.path();
    }
    return std::nullopt;
}

}  // namespace

std::string dosPathOf(const std::filesystem::path& host) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(host, ec).lexically_normal();
    std::string out{kHostDrive, ':', '\\'};
    bool first = true;
    for (const auto& part : absolute.relative_path()) {
        std::string text = part.string();
        if (text.empty()) continue;
        if (!first) out += '\\';
        out += text;
        first = false;
    }
    return out;
}

std::string dosPathList(std::string_view hostList) {
    std::string out;
    while (!hostList.empty()) {
        std::size_t colon = hostList.find(':');
        std::string_view entry = hostList.substr(0, colon);
        hostList = colon == std::string_view::npos ? std::string_view{} : hostList.substr(colon + 1);
        if (entry.empty()) continue;
        std::string dos;
        if (entry.front() == '/') {
            dos = dosPathOf(std::filesystem::path(entry));
        } else {
            dos.assign(entry);
            std::replace(dos.begin(), dos.end(), '/', '\\');
        }
        if (!out.empty()) out += ';';
        out += dos;
    }
    return out;
}

HostPath resolveDosPath(std::string_view dosPath) {
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
        char drive = dosPath[0];
        if (drive != kHostDrive && drive != kHostDrive - 'A' + 'a') return {{}, kErrorInvalidDrive};
        dosPath.remove_prefix(2);
    }
    if (dosPath.empty()) return {{}, kErrorPathNotFound};
    std::error_code ec;
    std::filesystem::path at("/");
    if (dosPath.front() != '\\' && dosPath.front() != '/') {
        at = std::filesystem::current_path(ec);
        if (ec) return {{}, kErrorPathNotFound};
    }
    // Components one by one: an intermediate one missing is a missing path, the last a missing file.
    std::size_t start = 0;
    while (start <= dosPath.size()) {
        std::size_t end = dosPath.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = dosPath.size();
        std::string_view part = dosPath.substr(start, end - start);
        bool last = end == dosPath.size();
        start = end + 1;
        if (part.empty() || part == ".") {
            if (last) break;
            continue;
        }
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        std::optional<std::filesystem::path> next = findEntry(at, part);
        if (!next) return {{}, last ? kErrorFileNotFound : kErrorPathNotFound};
        at = *next;
        if (last) break;
    }
    return {at, 0};
}

std::optional<std::string> readDosText(FarPtr p, std::size_t max) {
    std::size_t room = std::min(reachable(p), max + 1);
    const uint8_t* bytes = resolve(p, room, Access::read);
    if (bytes == nullptr) return std::nullopt;
    const void* zero = std::memchr(bytes, 0, room);
    if (zero == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<const uint8_t*>(zero) - bytes);
}

}  // namespace platform::dos
