// Arbitrary rule-table files through the loader and, when one loads, through every conversion, with
// texts long enough (up to a few hundred characters) to take the quick lookups that long texts use.
// Input: a local text (uint16 length, then its bytes), a Unicode text (uint16 length in characters,
// then its little-endian characters), then the file. Lengths are taken modulo kMaxText + 1.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/requester/far_memory.h"
#include "ds_locale.h"
#include "fuzz/support/footprint.h"
#include "platform/dos/dos_paths.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t kMaxText = 400;
constexpr uint16 kRooms[] = {0, 1, 2, 3, 40, 65, kMaxText + 2};

// The file the loader reads, in a directory of its own under $TMPDIR, else in memory where the host
// has it (writing a table then costs no disk work), else /tmp. It holds a table only while the loader
// reads it; the directory goes when the run ends.
struct ScratchFile {
    std::string directory;
    std::string host;
    ScratchFile() {
        const char* tmpdir = std::getenv("TMPDIR");
        for (const char* parent : {tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/dev/shm", "/dev/shm", "/tmp"}) {
            std::string pattern = std::string(parent) + "/fuzz_locale_XXXXXX";
            if (mkdtemp(pattern.data()) == nullptr) continue;
            directory = pattern;
            host = directory + "/TABLE.TAB";
            return;
        }
        std::abort();
    }
    ~ScratchFile() {
        std::remove(host.c_str());
        rmdir(directory.c_str());
    }
};

const std::string& tablePath() {
    static const ScratchFile file;
    return file.host;
}

// Takes a length field and that many units of `unit` bytes from the input; false when it runs out.
bool take(const uint8_t*& data, std::size_t& size, std::size_t unit, std::vector<uint8_t>& out) {
    if (size < 2) return false;
    const std::size_t n = (data[0] | data[1] << 8) % (kMaxText + 1);
    data += 2;
    size -= 2;
    if (size < n * unit) return false;
    out.assign(data, data + n * unit);
    data += n * unit;
    size -= n * unit;
    return true;
}

// Bare DOS, with the library's own segment mapped as it is for the life of a program; the DOS name of
// the scratch file.
std::string startWorkstation() {
    nwreq::librarySegment();
    if (!platform::testing::startMachine("DOS\n  COUNTRY = 1\n  CODE PAGE = 437\n")) std::abort();
    return platform::dos::dosPathOf(tablePath());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string dosPath = startWorkstation();
    std::vector<uint8_t> localBytes, wideBytes;
    if (!take(data, size, 1, localBytes) || !take(data, size, 2, wideBytes)) return 0;
    FILE* f = std::fopen(tablePath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    const dsfuzz::Footprint before = dsfuzz::Footprint::now();
    void* handle = nullptr;
    const int16 loaded = NWLOADRULETABLE(dosPath.c_str(), &handle);
    std::remove(tablePath().c_str());
    if (loaded != 0) {
        dsfuzz::requireNothingKept(before);
        return 0;
    }

    // Exactly as long as the texts and their terminators, so that a read past either is seen.
    std::vector<char> local(localBytes.size() + 1, 0);
    std::memcpy(local.data(), localBytes.data(), localBytes.size());
    std::vector<unicode> wide(wideBytes.size() / 2 + 1, 0);
    for (std::size_t i = 0; i < wideBytes.size() / 2; ++i)
        wide[i] = static_cast<unicode>(wideBytes[2 * i] | wideBytes[2 * i + 1] << 8);
    for (uint16 room : kRooms) {
        std::vector<unicode> u(room != 0 ? room : 1);
        std::vector<char> b(room != 0 ? room : 1);
        uint16 len = 0;
        NWLOCALTOUNICODE(handle, u.data(), room, local.data(), 0, &len);
        NWLOCALTOUNICODE(handle, u.data(), room, local.data(), 0x3F, &len);
        NWUNICODETOLOCAL(handle, b.data(), room, wide.data(), 0, &len);
        NWUNICODETOLOCAL(handle, b.data(), room, wide.data(), '?', &len);
        NWUNICODETOMONOCASE(handle, u.data(), room, wide.data(), &len);
        NWUNICODETOCOLLATION(handle, u.data(), room, wide.data(), 0, &len);
        NWUNICODETOCOLLATION(handle, u.data(), room, wide.data(), 0xFFFF, &len);
    }
    NWUNLOADRULETABLE(handle);
    dsfuzz::requireNothingKept(before);
    return 0;
}
