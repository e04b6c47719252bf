/*
 * Converts the connection table and task data to and from one checksummed byte image, and keeps
 * that image in a file held under an exclusive lock. The encoding half works on memory alone,
 * while StationFile moves bytes without looking into them. Opening yields a locked descriptor that
 * later reads and patches use; a whole write swaps both the file and the descriptor, so the lock
 * passes to the new file. Two flags record what has yet to reach the disk, and flush, which the
 * destructor also runs, tries to clear them.
 */
#include "platform/requester/station_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/requester/requester_state.h"

namespace platform::requester {
namespace {

constexpr std::array<uint8_t, 4> kMagic = {'D', 'S', 'W', 'S'};
constexpr uint16_t kVersion = 2;
constexpr uint16_t kVersionWithoutPort = 1;
constexpr int kLockRetryMs = 20;
constexpr mode_t kStationMode = 0600;
constexpr int kOpenAttempts = 8;  // a file replaced while we waited for it is opened again, a few times

// Low byte first whatever the host's own order: 0x1234 goes out as 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Every read of the file goes through this cursor; a read past the end fails and stays failed.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    // False after a failed read even if the position is at the end, so one call tells that
    // everything parsed and that nothing is left over.
    bool atEnd() const { return ok_ && position_ == bytes_.size(); }

    std::span<const uint8_t> take(std::size_t n) {
        // The bytes left are found by subtraction because position_ + n could wrap. position_
        // never passes the size, so the difference cannot.
        if (!ok_ || bytes_.size() - position_ < n) {
            ok_ = false;
            return {};
        }
        auto s = bytes_.subspan(position_, n);
        position_ += n;
        return s;
    }
    // The integer readers give 0 on failure, which is also a legal value, so ok() must be checked
    // before a result is relied on.
    uint8_t u8() {
        auto s = take(1);
        return s.empty() ? 0 : s[0];
    }
    uint16_t u16() {
        auto s = take(2);
        return s.empty() ? 0 : static_cast<uint16_t>(s[0] | s[1] << 8);
    }
    uint32_t u32() {
        auto s = take(4);
        return s.empty() ? 0 : uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

// The fields before the items take 1 + 1 + 2 + 12 + 48 = 64 bytes, which leaves 20 of the record's
// 84 for the kept items at two bytes each. Nothing in the record marks its fields, so
// decodeConnection must read them in this same order.
void encodeConnection(std::vector<uint8_t>& out, std::size_t slot, const Connection& c) {
    out.push_back(static_cast<uint8_t>(slot));
    out.push_back(c.sequence);
    put16(out, c.ncpConnection);
    out.insert(out.end(), c.address.bytes.begin(), c.address.bytes.end());
    std::array<uint8_t, kServerNameSize> name{};
    // Copying one character less than the field holds leaves a final zero, without which
    // decodeConnection refuses the record. A longer name is cut.
    std::copy_n(c.serverName.begin(), std::min(c.serverName.size(), kServerNameSize - 1), name.begin());
    out.insert(out.end(), name.begin(), name.end());
    for (uint8_t item : kKeptItems) {
        auto it = c.items.find(item);
        // A missing item is written as 0 and comes back as an entry with value 0, so a round trip
        // does not keep the two apart.
        put16(out, it == c.items.end() ? 0 : it->second);
    }
}

// Builds the connection in a local and moves it into its slot only after the last item was read,
// so a failed record leaves the array as it was.
bool decodeConnection(Reader& in, std::array<Connection, kConnectionSlots>& slots) {
    uint8_t slot = in.u8();
    Connection c;
    c.inUse = true;
    c.sequence = in.u8();
    c.ncpConnection = in.u16();
    auto address = in.take(kIpxAddressSize);
    auto name = in.take(kServerNameSize);
    // The slot number is checked against the table before it is used as an index. A slot already
    // in use means the file names it twice.
    if (!in.ok() || slot >= kConnectionSlots || slots[slot].inUse) return false;
    std::copy(address.begin(), address.end(), c.address.bytes.begin());
    auto end = std::find(name.begin(), name.end(), uint8_t{0});
    if (end == name.end()) return false;
    c.serverName.assign(name.begin(), end);
    for (uint8_t item : kKeptItems) c.items[item] = in.u16();
    if (!in.ok()) return false;
    slots[slot] = std::move(c);
    return true;
}

// Requesters of this process that hold a station file, by path: they share its lock.
std::map<std::filesystem::path, std::weak_ptr<StationFile>>& openFiles() {
    // The map is never destroyed, so a StationFile that goes away during program exit can still
    // remove its entry. It holds weak pointers, since strong ones would keep each file open and
    // locked.
    static auto* files = new std::map<std::filesystem::path, std::weak_ptr<StationFile>>();
    return *files;
}

// A host file descriptor, closed when it goes unless released.
class HostFd {
public:
    HostFd() = default;
    explicit HostFd(int fd) : fd_(fd) {}
    ~HostFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    HostFd(HostFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HostFd& operator=(HostFd&& other) noexcept {
        // The swap gives the old descriptor to the right-hand object. When that is a temporary,
        // the old one is closed at the end of the assignment.
        std::swap(fd_, other.fd_);
        return *this;
    }
    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// A user's name from the host's user list (read directly: the command links statically, without the
// host's name services); "user N" when it has none.
std::string userName(uid_t uid) {
    std::ifstream users("/etc/passwd");
    for (std::string line; std::getline(users, line);) {
        const std::size_t nameEnd = line.find(':');
        // The user id lies between the second and third colons. For "root:x:0:0:" nameEnd is 4,
        // uidAt 6 and uidEnd 8, so the text compared is the one character at 7.
        const std::size_t uidAt = nameEnd == std::string::npos ? nameEnd : line.find(':', nameEnd + 1);
        if (uidAt == std::string::npos) continue;
        const std::size_t uidEnd = line.find(':', uidAt + 1);
        if (line.substr(uidAt + 1, uidEnd - uidAt - 1) == std::to_string(uid)) return line.substr(0, nameEnd);
    }
    return "user " + std::to_string(uid);
}

// Why a file is not one the login record may go into, or nothing when it is.
std::optional<std::string> foreign(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "not a regular file, refused";
    if (st.st_uid == ::geteuid()) return std::nullopt;
    return "owned by " + userName(st.st_uid) + ", not by this user, refused";
}

// A name beside the state file that nobody can guess ahead of us.
std::string temporaryName() {
    static std::random_device random;
    char suffix[17];
    // Two 32-bit draws at eight hex digits each, plus the closing zero, fill the 17 bytes exactly.
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    return std::string(kStationFileName) + "." + suffix;
}

// The system may take fewer bytes than offered, so each round goes on from done. An interrupted
// call is repeated, and a result of zero counts as failure so that the loop cannot spin.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string holderText(long pid) {
    return pid > 0 ? "another program (PID " + std::to_string(pid) + ")" : std::string("another program");
}

// A held lock is waited for in the open, never silently: the user may be typing ahead meanwhile.
enum class Lock { taken, held, failed };

// Polls instead of blocking so that the wait has a limit. The limit counts sleeps, not clock time:
// 5000 ms in steps of 20 is 250 sleeps and 251 tries, and a loaded host may stretch it. The holder
// is looked up once, after the first failed try.
Lock lockWithin(int fd, int waitMs, const std::filesystem::path& path, long& holder) {
    for (int waited = 0;; waited += kLockRetryMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::taken;
        if (errno != EWOULDBLOCK && errno != EINTR) return Lock::failed;
        if (waited >= waitMs) return Lock::held;
        if (waited == 0) {
            holder = lockHolder(fd);
            std::fprintf(stderr, "%s: %s is using this workstation; waiting up to %d seconds for it to end\n",
                         path.c_str(), holderText(holder).c_str(), waitMs / 1000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
    }
}

}  // namespace

// FNV-1a, 32 bits (offset basis 2166136261, prime 16777619): catches a torn or damaged file.
uint32_t stationChecksum(std::span<const uint8_t> body) {
    uint32_t h = 2166136261u;
    for (uint8_t b : body) {
        // The exclusive-or must come before the multiplication. The other order gives different
        // sums, and files already written would be rejected.
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

std::vector<uint8_t> encodeStationImage(const std::array<Connection, kConnectionSlots>& slots,
                                        const TaskDataStore& tds, uint16_t stationPort) {
    std::vector<uint8_t> body;
    put16(body, stationPort);
    uint16_t used = 0;
    // The count stands ahead of the records, so the slots are gone through once to count them and
    // again to write them.
    for (const auto& c : slots) used = static_cast<uint16_t>(used + (c.inUse ? 1 : 0));
    put16(body, used);
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].inUse) encodeConnection(body, i, slots[i]);
    put16(body, static_cast<uint16_t>(tds.entries().size()));
    for (const auto& e : tds.entries()) {
        put16(body, e.tag);
        put16(body, static_cast<uint16_t>(e.bytes.size()));
        // The length just written is that of e.bytes, so persistentBytes must return exactly as
        // many bytes; otherwise the decoder would read the following entries from the wrong place.
        std::vector<uint8_t> kept = TaskDataStore::persistentBytes(e);
        body.insert(body.end(), kept.begin(), kept.end());
        wipeBytes(kept);
    }
    std::vector<uint8_t> file(kMagic.begin(), kMagic.end());
    file.reserve(kStationHeaderSize + body.size());
    put16(file, kVersion);
    put16(file, 0);
    put32(file, static_cast<uint32_t>(body.size()));
    put32(file, stationChecksum(body));
    file.insert(file.end(), body.begin(), body.end());
    wipeBytes(body);
    return file;
}

std::optional<StationImage> decodeStationImage(std::span<const uint8_t> file) {
    Reader header(file.first(std::min(file.size(), kStationHeaderSize)));
    auto magic = header.take(kMagic.size());
    uint16_t version = header.u16();
    header.u16();
    uint32_t bodyLength = header.u32();
    uint32_t checksum = header.u32();
    // atEnd() must come first, as it proves that all 16 header bytes were there. With a shorter
    // file magic could be empty, which std::equal would accept, and the subtraction of the header
    // size could wrap.
    if (!header.atEnd() || !std::equal(magic.begin(), magic.end(), kMagic.begin()) ||
        (version != kVersion && version != kVersionWithoutPort) ||
        bodyLength != file.size() - kStationHeaderSize)
        return std::nullopt;
    std::span<const uint8_t> body = file.subspan(kStationHeaderSize);
    // A matching sum shows only that the body is as it was written, so the counts, slots and
    // lengths below are still checked against this program's limits.
    if (stationChecksum(body) != checksum) return std::nullopt;

    Reader in(body);
    StationImage image;
    // A version 1 body begins with the connection count, which would be taken for the port if this
    // read were not skipped.
    if (version != kVersionWithoutPort) image.stationPort = in.u16();
    uint16_t connections = in.u16();
    if (!in.ok() || connections > kConnectionSlots) return std::nullopt;
    for (uint16_t i = 0; i < connections; ++i)
        if (!decodeConnection(in, image.slots)) return std::nullopt;
    uint16_t entries = in.u16();
    if (!in.ok() || entries > kTdsEntries) return std::nullopt;
    for (uint16_t i = 0; i < entries; ++i) {
        uint16_t tag = in.u16();
        uint16_t length = in.u16();
        auto bytes = in.take(length);
        // The stated length is held against both the bytes left and the entry limit before the
        // store is touched.
        if (!in.ok() || length > kTdsEntryLimit || image.tds.find(tag) != nullptr) return std::nullopt;
        if (!image.tds.write(tag, 0, bytes)) return std::nullopt;
    }
    if (!in.atEnd()) return std::nullopt;
    return image;
}

// The host's lock table (/proc/locks) lists each lock with its holder and the file's device and inode:
// "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10972579 0 EOF"; a waiter's line carries "->" after the number.
long lockHolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    std::ifstream table("/proc/locks");
    std::string number, kind, mode, access, file;
    long pid = 0;
    while (table >> number >> kind) {
        // A waiter's line has one field more, so the kind is read again; without this the fields
        // after it would each be taken one place off.
        if (kind == "->") table >> kind;
        table >> mode >> access >> pid >> file;
        // The rest of the line is dropped so that the next round starts at a lock number.
        std::string rest;
        std::getline(table, rest);
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        // The device numbers are hexadecimal and the inode decimal: fe:00:10972579 is major 254,
        // minor 0. Entries of this process are passed over because the caller wants to name some
        // other program.
        if (kind == "FLOCK" && std::sscanf(file.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 &&
            major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino && pid != ::getpid())
            return pid;
    }
    return 0;
}

std::shared_ptr<StationFile> StationFile::open(const std::filesystem::path& directory, std::string& error,
                                               Refusal* refusal) {
    error.clear();
    if (refusal != nullptr) *refusal = Refusal{};
    // Null with an empty error: no directory was given, which a caller can tell from a refusal.
    if (directory.empty()) return nullptr;
    std::error_code ec;
    // Different spellings of one directory must lead to one map key. flock treats two separate
    // opens as rivals even within a process, so a second open here would wait for our own lock
    // until the time ran out.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(directory, ec);
    std::filesystem::path path = (ec ? directory : canonical) / kStationFileName;
    auto refuse = [&](std::string_view why) {
        error = path.string() + ": " + std::string(why);
        if (refusal != nullptr) refusal->why = why;
        return nullptr;
    };
    auto& files = openFiles();
    if (auto it = files.find(path); it != files.end())
        if (auto shared = it->second.lock()) return shared;

    HostFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return refuse(std::strerror(errno));
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // The name itself, never a link's target; without waiting, so a FIFO cannot hold us up.
        HostFd fd(::openat(dir.get(), kStationFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           kStationMode));
        // O_NOFOLLOW makes the open fail with ELOOP when the name is a symbolic link, and the
        // system's own text for that would puzzle the user.
        if (!fd) return refuse(errno == ELOOP ? "a symbolic link, refused" : std::strerror(errno));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return refuse(std::strerror(errno));
        // Tested before the wait so that a foreign file is refused at once, and again under the
        // lock because the owner may have changed meanwhile.
        if (auto why = foreign(st)) return refuse(*why);
        long holder = 0;
        switch (lockWithin(fd.get(), kStationLockWaitMs, path, holder)) {
            case Lock::taken: break;
            case Lock::failed: return refuse(std::strerror(errno));
            case Lock::held:
                if (refusal != nullptr) refusal->inUse = true;
                return refuse(holderText(holder) + " is using this workstation");
        }
        // The holder may have replaced the file while we waited: what we locked must be what the name is now.
        struct stat named {};
        // The lock belongs to the opened file, not to its name, so after a rename it can be won on
        // a file that no longer has one. Device and inode show this; going round again closes the
        // descriptor, drops that lock and opens the name afresh.
        if (::fstat(fd.get(), &st) != 0 || ::fstatat(dir.get(), kStationFileName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != st.st_dev || named.st_ino != st.st_ino)
            continue;
        if (auto why = foreign(st)) return refuse(*why);
        // With a second hard link, bytes overwritten in place would also change under the other
        // name.
        if (st.st_nlink != 1) return refuse("a file with more than one name, refused");
        // It holds the login record: only its owner may read it.
        if ((st.st_mode & 07777) != kStationMode && ::fchmod(fd.get(), kStationMode) != 0)
            return refuse(std::strerror(errno));
        // The constructor is private, so std::make_shared cannot reach it. From here the object
        // closes both descriptors.
        std::shared_ptr<StationFile> file(new StationFile(dir.release(), fd.release(), path));
        files[path] = file;
        return file;
    }
    return refuse("replaced again and again while waiting for its lock");
}

StationFile::~StationFile() {
    flush();
    ::close(fd_);  // gives back the lock
    ::close(directory_);
    auto& files = openFiles();
    // This object's own weak pointer has expired by now. A live one belongs to a newer StationFile
    // on the same path and must stay.
    if (auto it = files.find(path_); it != files.end() && it->second.expired()) files.erase(it);
}

std::optional<std::vector<uint8_t>> StationFile::read() const {
    struct stat st {};
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (::fstat(fd_, &st) != 0 || st.st_size < 0 || std::size_t(st.st_size) > kStationFileLimit) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        // pread names its offset, so each call of read starts at byte 0 whatever was read or
        // written before.
        ssize_t n = ::pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);  // a file cut short while we read is simply shorter
    return bytes;
}

bool StationFile::write(std::span<const uint8_t> bytes, Durability durability) {
    std::string name;
    HostFd fd;
    for (int attempt = 0; attempt < kOpenAttempts && !fd; ++attempt) {
        name = temporaryName();
        // O_EXCL refuses a name that already exists, so no existing file is ever opened here; a
        // clash only draws another name.
        fd = HostFd(::openat(directory_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kStationMode));
        if (!fd && errno != EEXIST) return false;
    }
    if (!fd) return false;
    // Locked before it takes the name, so that a program waiting for the old file finds this one held.
    const bool toDisk = durability == Durability::machine;
    // The order of this chain matters. The mode is set again because the process's umask may have
    // narrowed it at creation, and for Durability::machine the data is synced before the rename,
    // so that a crash cannot leave the name on a file whose contents never arrived.
    bool written = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd.get(), kStationMode) == 0 &&
                   writeAll(fd.get(), bytes) && (!toDisk || ::fsync(fd.get()) == 0) &&
                   ::renameat(directory_, name.c_str(), directory_, kStationFileName) == 0;
    if (!written) {
        ::unlinkat(directory_, name.c_str(), 0);
        return false;
    }
    ::close(fd_);
    // The new descriptor brings its own lock along. Without release, HostFd would close it on
    // return and give that lock up.
    fd_ = fd.release();
    dataUnflushed_ = nameUnflushed_ = !toDisk;
    // The new name lasts through a crash only once the directory is on disk too.
    return !toDisk || ::fsync(directory_) == 0;
}

bool StationFile::overwriteInPlace(std::span<const uint8_t> before, std::span<const uint8_t> after) {
    constexpr std::size_t kSector = 512;
    if (before.size() != after.size()) return false;
    auto [first, _] = std::mismatch(before.begin(), before.end(), after.begin());
    // Equal images need no write. Past this point a difference exists, so the scan from the back
    // must find one too.
    if (first == before.end()) return true;
    auto [last, __] = std::mismatch(before.rbegin(), before.rend(), after.rbegin());
    // For 01 02 03 04 becoming 01 09 03 05, from is 1 and to is 4. The unchanged 03 between them
    // is written again with its own value.
    std::size_t from = static_cast<std::size_t>(first - before.begin());
    std::size_t to = before.size() - static_cast<std::size_t>(last - before.rbegin());  // one past the last
    // to is one past the last changed byte, so a change at offset 511 still qualifies and one at
    // 512 does not. Nothing has been written yet when this returns false.
    if (to > kSector) return false;
    // Set before the first byte goes out, because a write that fails midway may already have
    // changed part of the file.
    dataUnflushed_ = true;
    while (from < to) {
        ssize_t n = ::pwrite(fd_, after.data() + from, to - from, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += static_cast<std::size_t>(n);
    }
    return true;
}

bool StationFile::flush() {
    // The data and the length are what the next program reads; the times can wait.
    if (dataUnflushed_) dataUnflushed_ = ::fdatasync(fd_) != 0;
    // The directory waits until the data is synced, so that this call does not push the name out
    // ahead of its contents. A failed sync leaves its flag set, and the next flush tries again.
    if (nameUnflushed_ && !dataUnflushed_) nameUnflushed_ = ::fsync(directory_) != 0;
    return !dataUnflushed_ && !nameUnflushed_;
}

}  // namespace platform::requester
