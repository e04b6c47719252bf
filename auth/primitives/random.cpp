// The toolbox random generator. randomState and its next values are kept as the protocol layer knows
// them; but since the login challenge crosses the wire in clear and the time of day is guessable, the
// bytes drawn are mixed with bytes of the system's cryptographic generator before anyone uses them.
#include "auth/primitives/random.h"

#include "auth/toolkit/os_entropy.h"
#include "auth/toolkit/wipe.h"
#include "client/requester/interrupts.h"
#include "ds_auth.h"

extern "C" {
uint32 randomState = ATB_RANDOM_START;
}

namespace primitives {
namespace {

constexpr uint8 kDosGetTime = 0x2C;
constexpr std::size_t kEntropyChunk = 256;

}  // namespace

std::uint32_t timeOfDayHundredths() {
    NWRegisterBlock regs{};
    regs.ax = static_cast<uint16>(kDosGetTime << 8);
    regs.flags = NW_CARRY_FLAG;  // stays set when nothing answers
    nwreq::int21(regs);
    if (nwreq::carrySet(regs)) return 0;
    const uint32 hours = regs.cx >> 8, minutes = regs.cx & 0xFF, seconds = regs.dx >> 8, hundredths = regs.dx & 0xFF;
    if (hours > 23 || minutes > 59 || seconds > 59 || hundredths > 99) return 0;
    return hours * 360000u + minutes * 6000u + seconds * 100u + hundredths;
}

bool generateRandom(std::span<std::uint8_t> out) {
    std::size_t i = 0;
    while (i < out.size()) {
        const uint32 v = ATBNEXTRANDOM();
        for (std::size_t b = 0; b < 4 && i < out.size(); ++b, ++i) out[i] = static_cast<uint8>(v >> (8 * b));
    }
    bool mixed = true;
    std::uint8_t chunk[kEntropyChunk];
    for (std::size_t at = 0; at < out.size(); at += kEntropyChunk) {
        const std::size_t n = out.size() - at < kEntropyChunk ? out.size() - at : kEntropyChunk;
        if (!toolkit::drawEntropy({chunk, n})) {
            mixed = false;
            break;
        }
        for (std::size_t k = 0; k < n; ++k) out[at + k] ^= chunk[k];
    }
    toolkit::secureWipe(chunk, sizeof chunk);
    return mixed;
}

}  // namespace primitives

extern "C" {

void ATBSEIZEATB(void) {}
void ATBRELEASEATB(void) {}

uint32 ATBNEXTRANDOM(void) {
    ATBSEIZEATB();
    randomState *= ATB_RANDOM_MULTIPLIER;
    const uint32 value = randomState;
    ATBRELEASEATB();
    return value + primitives::timeOfDayHundredths();
}

void ATBSEEDRANDOMGENERATOR(uint32 seed) {
    ATBSEIZEATB();
    randomState = seed != 0 ? (seed | 1u) : ATB_RANDOM_START;
    ATBRELEASEATB();
}

void ATBGENERATERANDOMDATA(uint8* buffer, int16 count) {
    if (buffer == nullptr || count <= 0) return;
    primitives::generateRandom({buffer, static_cast<std::size_t>(count)});
}

void APGetRandom(int16 count, uint8* buffer) { ATBGENERATERANDOMDATA(buffer, count); }

void APSeedRandom(int16 count, const uint8* bytes) {
    if (bytes == nullptr || count <= 0) return;
    uint32 s = 0;
    for (int16 i = 0; i < count; ++i) s = (s + bytes[i]) * 2u;
    ATBSEEDRANDOMGENERATOR(s);
}

}  // extern "C"
