// Client initialisation: which resident requester is loaded, and the double-byte lead-byte ranges.
#include <array>
#include <cstring>

#include "client/requester/far_memory.h"
#include "client/requester/interrupts.h"
#include "client/requester_detection.h"
#include "client/vlm_modules.h"
#include "dscodes.h"
#include "ds_requester.h"

extern "C" {
uint16 NWShellIsLoaded = 0;
uint16 NWVLMIsLoaded = 0;
uint16 NWCallsIsInitialized = 0;
uint8 NWCallsDBCSVector[12] = {};
}

namespace nwclient {

FarPtr vlmEntry{0, 0};

// True means only that detection has run: NWINITVLM sets the flag even when it finds nothing, so
// later calls return true and callers must test the loaded words themselves.
bool ensureDetected() { return NWCallsIsInitialized != 0 || NWINITVLM() == NW_SUCCESS; }

}  // namespace nwclient

namespace {

constexpr uint16 kCountryQuery = 0x3800;
constexpr uint16 kVlmEntryQuery = 0x7A20;
constexpr uint16 kShellConnectionQuery = 0xDC00;
using nwclient::kModuleRequester;
constexpr uint16 kProbeFunction = 1;
constexpr std::size_t kCountryScratchSize = 40;

struct LeadByteRanges {
    uint16 country;
    std::array<uint8, 4> ranges;  // first, last pairs; a zero pair ends them
};

// Country 81 fills both pairs, so its end mark comes from the zeros behind them in the 12-byte
// vector.
constexpr std::array kLeadBytes = {
    LeadByteRanges{81, {0x81, 0x9F, 0xE0, 0xFC}},
    LeadByteRanges{82, {0xA1, 0xFE, 0, 0}},
    LeadByteRanges{86, {0xA1, 0xFF, 0, 0}},
    LeadByteRanges{88, {0x81, 0xFE, 0, 0}},
};

struct InitOnce {
    bool done = false;
    int16 result = 0;
};

InitOnce& initOnce() {
    static InitOnce once;
    return once;
}

}  // namespace

extern "C" int16 NWINITDBCS(void) {
    uint8 scratch[kCountryScratchSize] = {};
    nwreq::FarBuffer buffer(scratch, sizeof scratch);
    NWRegisterBlock regs{};
    regs.ax = kCountryQuery;
    regs.ds = buffer.segment();
    regs.dx = 0;
    // Skips the check because this DOS query needs no requester and runs before detection in
    // NWCallsInit; the carry flag is tested instead of the result.
    NWSHELLREQUEST(&regs, NW_REQ_DS_FROM_BLOCK | NW_REQ_SKIP_CHECK);
    if (nwreq::carrySet(regs)) return NWE_DOS_COUNTRY_FAILED;

    // Cleared only after a good answer; a country outside the table leaves it all zero.
    std::memset(NWCallsDBCSVector, 0, sizeof NWCallsDBCSVector);
    for (const auto& entry : kLeadBytes)
        if (entry.country == regs.bx) std::memcpy(NWCallsDBCSVector, entry.ranges.data(), entry.ranges.size());
    return NW_SUCCESS;
}

extern "C" int16 NWINITVLM(void) {
    // Set whatever the outcome, so later requests do not repeat detection; only another call of
    // NWINITVLM does.
    NWCallsIsInitialized = 1;
    NWShellIsLoaded = 0;
    NWVLMIsLoaded = 0;
    nwclient::vlmEntry = FarPtr{0, 0};

    NWRegisterBlock regs{};
    regs.ax = kVlmEntryQuery;
    nwreq::int2F(regs);
    // AX went in as 0x7A20, so if nothing answers it is not 0 and vlmEntry stays null.
    if (regs.ax == 0) {
        nwclient::vlmEntry = FarPtr{regs.bx, regs.es};
        NWVLMIsLoaded = NW_VLM_PRESENT;
        NWRegisterBlock probe{};
        // Straight to the entry just found: the probe is part of detection and must not start it again.
        if (nwclient::callVlmEntry(0, kModuleRequester, kProbeFunction, &probe, 0) == 0 && probe.ax == 0)
            NWVLMIsLoaded |= NW_VLM_PROBE_ANSWERED;
    }

    NWRegisterBlock shell{};
    shell.ax = kShellConnectionQuery;
    nwreq::int21(shell);
    // CX went in as 0, so a non-zero value means the shell query was answered; if the VLM probe
    // was too, the VLM requester is taken to serve it.
    if (shell.cx != 0)
        NWShellIsLoaded = (NWVLMIsLoaded & NW_VLM_PROBE_ANSWERED) ? NW_SHELL_SERVED_BY_VLM : NW_SHELL_ANSWERS;

    return (NWShellIsLoaded != 0 || NWVLMIsLoaded != 0) ? NW_SUCCESS : NWE_REQUESTER_NOT_LOADED;
}

// The first result is kept, failures included, and later calls return it without trying again. If
// the country query fails, detection is left to the first request that goes through
// ensureDetected.
extern "C" int16 NWCallsInit(void*, void*) {
    InitOnce& once = initOnce();
    if (once.done) return once.result;
    once.done = true;
    once.result = NWINITDBCS();
    if (once.result == NW_SUCCESS) once.result = NWINITVLM();
    return once.result;
}

#if DSPASS_TEST_SWITCHES
namespace nwclient {

// For tests that start a new workstation in the same process.
void resetDetectionForTests() {
    initOnce() = InitOnce{};
    NWShellIsLoaded = NWVLMIsLoaded = NWCallsIsInitialized = 0;
    std::memset(NWCallsDBCSVector, 0, sizeof NWCallsDBCSVector);
    vlmEntry = FarPtr{0, 0};
}

}  // namespace nwclient
#endif
