#include "platform/dos/dos_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>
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

// A name is matched by reading its directory when the directory is small (its size in bytes, a
// block or a few on most file systems); in a larger one each spelling of the name is looked up
// instead (2^letters of them, for a name of at most kMaxSpelledLetters letters), so that finding a
// file costs about the same however many entries lie beside it.
constexpr std::uintmax_t kMaxReadDirectoryBytes = 16 * 1024;
constexpr unsigned kMaxSpelledLetters = 8;

struct DirectoryCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// The names a small directory held when it was read, kept for the rest of the run while the
// directory is unchanged (the same one, its status change time the same: an entry made, renamed or
// taken away moves it, and nobody can set it back) and was already settled when read: its last change
// older than kSettled, so that an entry made within the file system's clock step of the reading cannot
// hide behind an unchanged time.
struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    std::vector<std::string> names;
};
constexpr auto kSettled = std::chrono::seconds(2);
constexpr std::size_t kMaxListingsKept = 64;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

const std::vector<std::string>* listingOf(const std::filesystem::path& dir, const struct stat& info, bool keep,
                                          std::vector<std::string>& fresh) {
    static std::mutex mutex;
    static std::unordered_map<std::string, Listing> kept;
    std::lock_guard lock(mutex);
    auto it = kept.find(dir.native());
    if (it != kept.end() && it->second.device == info.st_dev && it->second.inode == info.st_ino &&
        sameTime(it->second.changed, info.st_ctim))
        return &it->second.names;
    Directory listing(::opendir(dir.c_str()));
    if (!listing) return nullptr;
    fresh.clear();
    while (const dirent* entry = ::readdir(listing.get())) fresh.emplace_back(entry->d_name);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (!keep || now.tv_sec - info.st_ctim.tv_sec <= kSettled.count()) return &fresh;
    if (kept.size() >= kMaxListingsKept) kept.clear();
    Listing& l = kept[dir.native()];
    l = {info.st_dev, info.st_ino, info.st_ctim, std::move(fresh)};
    return &l.names;
}

std::optional<std::string> readingFor(const std::filesystem::path& dir, const struct stat& info, bool keep,
                                      std::string_view name) {
    std::vector<std::string> fresh;
    const std::vector<std::string>* names = listingOf(dir, info, keep, fresh);
    if (names == nullptr) return std::nullopt;
    for (const std::string& entry : *names)
        if (sameIgnoringCase(entry, name)) return entry;
    return std::nullopt;
}

// Each spelling of the name that differs from it only in the case of its letters, looked up
// relative to the directory itself.
std::optional<std::string> spellingFor(const std::filesystem::path& dir, std::string_view name,
                                       std::span<const std::size_t> letters) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> found;
    std::string spelled(name);
    struct stat info {};
    for (unsigned mask = 0; mask < (1u << letters.size()) && !found; ++mask) {
        for (std::size_t k = 0; k < letters.size(); ++k)
            spelled[letters[k]] = (mask >> k & 1u) ? upper(name[letters[k]]) : lower(name[letters[k]]);
        if (::fstatat(fd, spelled.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) found = spelled;
    }
    ::close(fd);
    return found;
}

// What a caller already saw of a directory and a name in it, so that they are not looked at twice.
struct Seen {
    bool exactMissing = false;
    const struct stat* directory = nullptr;  // the directory's status, when already read
};

// The entry of dir whose name matches without regard to case: the exact name first, then the name in
// upper case (as DOS writes names), then any other spelling.
std::optional<std::filesystem::path> findEntry(const std::filesystem::path& dir, std::string_view name, Seen seen = {}) {
    const std::string exact(name);
    if (!seen.exactMissing && exists(dir, exact)) return dir / exact;
    std::string upperCase(name);
    for (char& c : upperCase) c = upper(c);
    if (upperCase != exact && exists(dir, upperCase)) return dir / upperCase;
    struct stat info {};
    if (seen.directory != nullptr) info = *seen.directory;
    else if (::stat(dir.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (isLetter(name[i])) letters.push_back(i);
    const bool small = static_cast<std::uintmax_t>(info.st_size) <= kMaxReadDirectoryBytes;
    auto found = small || letters.size() > kMaxSpelledLetters ? readingFor(dir, info, small, name)
                                                              : spellingFor(dir, name, letters);
    return found ? std::optional(dir / *found) : std::nullopt;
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
    struct Part {
        std::string_view name;
        bool last;  // nothing follows it, not even a separator
    };
    std::vector<Part> parts;
    bool climbs = false;
    for (std::size_t start = 0; start <= dosPath.size();) {
        std::size_t end = std::min(dosPath.find_first_of("\\/", start), dosPath.size());
        std::string_view part = dosPath.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        climbs = climbs || part == "..";
        parts.push_back({part, end == dosPath.size()});
    }
    // A path spelled as the host spells it is the common case: one look at it settles it, and one
    // more at its folder when only its last name differs (or is missing).
    std::size_t first = 0;
    struct stat folderInfo {};
    Seen seen;
    if (!climbs && !parts.empty()) {
        std::filesystem::path folder = at;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder /= parts[i].name;
        std::filesystem::path whole = folder / parts.back().name;
        if (std::filesystem::exists(std::filesystem::symlink_status(whole, ec))) return {whole, 0};
        if (::stat(folder.c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode)) {
            at = folder;
            first = parts.size() - 1;
            seen = {true, &folderInfo};  // its last name, spelled as given, is not there
        }
    }
    // Components one by one: an intermediate one missing is a missing path, the last a missing file.
    for (const Part& part : std::span(parts).subspan(first)) {
        if (part.name == "..") {
            at = at.parent_path();
            continue;
        }
        std::optional<std::filesystem::path> next = findEntry(at, part.name, std::exchange(seen, Seen{}));
        if (!next) return {{}, part.last ? kErrorFileNotFound : kErrorPathNotFound};
        at = *next;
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
