// Arbitrary rule-table files through the loader and, when one loads, through every conversion.
// The first bytes of the input choose the text converted; the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/requester/far_memory.h"
#include "ds_locale.h"
#include "fuzz/support/footprint.h"
#include "platform/dos/dos_paths.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t kTextBytes = 16;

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
    if (size < kTextBytes) return 0;
    FILE* f = std::fopen(tablePath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + kTextBytes, 1, size - kTextBytes, f);
    std::fclose(f);

    const dsfuzz::Footprint before = dsfuzz::Footprint::now();
    void* handle = nullptr;
    const int16 loaded = NWLOADRULETABLE(dosPath.c_str(), &handle);
    std::remove(tablePath().c_str());
    if (loaded != 0) {
        dsfuzz::requireNothingKept(before);
        return 0;
    }

    char local[kTextBytes + 1] = {};
    std::memcpy(local, data, kTextBytes);
    unicode wide[kTextBytes / 2 + 1] = {};
    std::memcpy(wide, data, kTextBytes);
    for (uint16 room : {uint16{0}, uint16{1}, uint16{2}, uint16{3}, uint16{40}}) {
        unicode u[40];
        char b[40];
        uint16 len = 0;
        NWLOCALTOUNICODE(handle, u, room, local, 0, &len);
        NWLOCALTOUNICODE(handle, u, room, local, 0x3F, &len);
        NWUNICODETOLOCAL(handle, b, room, wide, 0, &len);
        NWUNICODETOLOCAL(handle, b, room, wide, '?', &len);
        NWUNICODETOMONOCASE(handle, u, room, wide, &len);
        NWUNICODETOCOLLATION(handle, u, room, wide, 0, &len);
        NWUNICODETOCOLLATION(handle, u, room, wide, 0xFFFF, &len);
    }
    NWUNLOADRULETABLE(handle);
    dsfuzz::requireNothingKept(before);
    return 0;
}
