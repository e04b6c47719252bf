// Arbitrary rule-table files through the loader and, when one loads, through every conversion.
// The first bytes of the input choose the text converted; the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ds_locale.h"
#include "platform/dos/dos_paths.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t kTextBytes = 16;

// The file the loader reads, removed when the run ends.
struct ScratchFile {
    std::string host = "/tmp/fuzz_locale_" + std::to_string(getpid()) + ".tab";
    ~ScratchFile() { std::remove(host.c_str()); }
};

const std::string& tablePath() {
    static const ScratchFile file;
    return file.host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static bool started = platform::testing::startMachine("DOS\n  COUNTRY = 1\n  CODE PAGE = 437\n");
    static const std::string dosPath = platform::dos::dosPathOf(tablePath());
    (void)started;
    if (size < kTextBytes) return 0;
    FILE* f = std::fopen(tablePath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + kTextBytes, 1, size - kTextBytes, f);
    std::fclose(f);

    void* handle = nullptr;
    if (NWLOADRULETABLE(dosPath.c_str(), &handle) != 0) return 0;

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
    return 0;
}
