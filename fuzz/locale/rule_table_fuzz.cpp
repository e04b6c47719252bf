// Arbitrary rule-table files through the loader and, when one loads, through every conversion, with
// texts long enough (up to a few hundred characters) to take the quick lookups that long texts use.
// Input: a local text (uint16 length, then its bytes), a Unicode text (uint16 length in characters,
// then its little-endian characters), then the file. Lengths are taken modulo kMaxText + 1.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ds_locale.h"
#include "platform/dos/dos_paths.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t kMaxText = 400;
constexpr uint16 kRooms[] = {0, 1, 2, 3, 40, 65, kMaxText + 2};

// The file the loader reads, removed when the run ends.
struct ScratchFile {
    std::string host = "/tmp/fuzz_locale_" + std::to_string(getpid()) + ".tab";
    ~ScratchFile() { std::remove(host.c_str()); }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static bool started = platform::testing::startMachine("DOS\n  COUNTRY = 1\n  CODE PAGE = 437\n");
    static const std::string dosPath = platform::dos::dosPathOf(tablePath());
    (void)started;
    std::vector<uint8_t> localBytes, wideBytes;
    if (!take(data, size, 1, localBytes) || !take(data, size, 2, wideBytes)) return 0;
    FILE* f = std::fopen(tablePath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    void* handle = nullptr;
    if (NWLOADRULETABLE(dosPath.c_str(), &handle) != 0) return 0;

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
    return 0;
}
