// DOS paths from outside: the text at a far pointer, its resolution to a host file, and the DOS open
// of it, in a scratch directory that holds a subdirectory, names in both cases, a symbolic link, a FIFO
// and a dangling link. Input: a DOS path, as bytes; it is also taken as a host PATH list. A path from
// the root of drive C: is taken from the scratch directory, and one that climbs more than kClimbs
// times is passed over, so that no run walks the host's own (large) directories.
//
// A resolved path is absolute and names something that exists; one that never climbs stays inside the
// scratch directory; an open succeeds only for a regular file and never waits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "client/requester/interrupts.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_paths.h"
#include "platform/machine.h"
#include "platform/selectors.h"

namespace {

namespace fs = std::filesystem;
namespace dos = platform::dos;

void check(bool ok) {
    if (!ok) std::abort();
}

// Under a directory that is nearly empty, so that climbing out of the tree meets no large one.
fs::path scratchParent() {
    std::error_code ec;
    return fs::is_directory("/var/tmp", ec) ? fs::path("/var/tmp") : fs::temp_directory_path();
}

// ".." at most this often: never above the scratch tree's parent.
constexpr std::size_t kClimbs = 2;

struct Scratch {
    fs::path top = scratchParent() / ("fuzz_dos_paths_" + std::to_string(::getpid()));
    fs::path dir = top / "station";
    fs::path here;    // the scratch directory as the host names it
    std::string dosHere;  // and as DOS names it
    int back = -1;    // where libFuzzer started, which its corpus paths are relative to
    int inside = -1;  // the scratch directory

    Scratch() {
        fs::remove_all(top);
        fs::create_directories(dir / "Sub" / "Deeper");
        std::ofstream(dir / "Sub" / "File.TXT") << "x";
        std::ofstream(dir / "lower.txt") << "x";
        std::ofstream(dir / "UPPER.TXT") << "x";
        fs::create_symlink("Sub", dir / "link");
        fs::create_symlink("nowhere", dir / "dangling");
        ::mkfifo((dir / "437_UNI.001").c_str(), 0600);
        back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        inside = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(back >= 0 && inside >= 0 && ::fchdir(inside) == 0);
        here = fs::current_path();
        dosHere = dos::dosPathOf(here);
        check(::fchdir(back) == 0);
        platform::testing::startBareMachine();
    }
    ~Scratch() {
        ::close(back);
        ::close(inside);
        fs::remove_all(top);
    }
};

std::size_t climbs(std::string_view path) {
    std::size_t n = 0;
    for (std::size_t i = path.find(".."); i != std::string_view::npos; i = path.find("..", i + 2)) ++n;
    return n;
}

// The path with a DOS path from the root of drive C: taken from the scratch directory instead, so
// that no run walks the host's own directories.
std::string contained(const Scratch& scratch, std::string_view path) {
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':' && (rest[0] == dos::kHostDrive || rest[0] == dos::kHostDrive - 'A' + 'a'))
        rest.remove_prefix(2);
    if (rest.empty() || (rest.front() != '\\' && rest.front() != '/')) return std::string(path);
    return scratch.dosHere + std::string(rest);
}

void openAndClose(std::string_view path, const dos::HostPath& host) {
    std::string text(path);
    platform::Mapping m(static_cast<const void*>(text.c_str()), text.size() + 1);
    NWRegisterBlock r{};
    r.ax = 0x3D00;
    r.ds = m.selector();
    r.dx = 0;
    nwreq::int21(r);
    if (nwreq::carrySet(r)) return;
    // Only a regular file opens, by its own name.
    struct stat st {};
    check(host.error == 0 && ::lstat(host.path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    NWRegisterBlock c{};
    c.ax = 0x3E00;
    c.bx = r.ax;
    nwreq::int21(c);
    check(!nwreq::carrySet(c));
}

void run(const Scratch& scratch, const uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The text as a program hands it over: zero-terminated at a far pointer, no longer than DOS allows.
    platform::Mapping region(static_cast<const void*>(data), size);
    std::optional<std::string> text = dos::readDosText(region.far(), dos::kMaxDosPath);
    if (size == 0) check(!text);
    if (text) {
        check(text->size() <= dos::kMaxDosPath && text->size() < size && data[text->size()] == 0);
        check(text->find('\0') == std::string::npos);
    }

    std::string_view given = bytes.substr(0, std::min(bytes.find('\0'), dos::kMaxDosPath));
    if (climbs(given) > kClimbs) return;
    std::string path = contained(scratch, given);
    dos::HostPath host = dos::resolveDosPath(path);
    if (host.error == 0) {
        check(host.path.is_absolute());
        std::error_code ec;
        check(fs::exists(fs::symlink_status(host.path, ec)));
        if (climbs(given) == 0) {
            std::string inside = host.path.lexically_relative(scratch.here).string();
            check(!inside.empty() && !inside.starts_with(".."));
        }
    } else {
        check(host.error == dos::kErrorFileNotFound || host.error == dos::kErrorPathNotFound ||
              host.error == dos::kErrorInvalidDrive);
    }
    openAndClose(path, host);

    // Host entries come out as DOS paths: the only colon left is a drive's.
    std::string list = dos::dosPathList(path);
    for (std::size_t i = list.find(':'); i != std::string::npos; i = list.find(':', i + 1))
        check(i >= 1 && list[i - 1] == dos::kHostDrive && i + 1 < list.size() && list[i + 1] == '\\');
}

}  // namespace

// The scratch directory is DOS's current directory for one input only: libFuzzer's own paths are
// relative to where it started.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Scratch scratch;
    check(::fchdir(scratch.inside) == 0);
    run(scratch, data, size);
    check(::fchdir(scratch.back) == 0);
    return 0;
}
