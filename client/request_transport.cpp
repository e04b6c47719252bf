// The thin layer to the resident requester: shell services on interrupt 21h, VLM modules at the far entry.
#include <array>

#include "client/requester/far_memory.h"
#include "client/requester/interrupts.h"
#include "client/requester_detection.h"
#include "client/vlm_modules.h"
#include "dscodes.h"
#include "ds_requester.h"

namespace {

constexpr uint16 kConnectionTableQuery = 0xEF03;
using nwclient::kLastShellHandle;
using nwclient::kModuleConnections;
constexpr uint16 kValidateHandle = 5;
constexpr uint16 kShellEntrySize = 32;

// Without its flag a request gets the library's empty segment, not the value in its block, so
// forgetting the flag loses the buffer.
uint16 segmentFor(uint16 flags, uint16 flag, uint16 fromBlock) {
    return (flags & flag) ? fromBlock : nwreq::librarySegment();
}

// The registers a call loads: DS and ES as the flags say; BP only for the shell.
NWRegisterBlock loaded(const NWRegisterBlock& block, uint16 flags, bool withBp) {
    NWRegisterBlock regs{};
    regs.si = block.si;
    regs.di = block.di;
    regs.ax = block.ax;
    regs.bx = block.bx;
    regs.cx = block.cx;
    regs.dx = block.dx;
    regs.bp = withBp ? block.bp : 0;
    regs.ds = segmentFor(flags, NW_REQ_DS_FROM_BLOCK, block.ds);
    regs.es = segmentFor(flags, NW_REQ_ES_FROM_BLOCK, block.es);
    return regs;
}

// The registers that come back; BP never does, FLAGS only from the shell.
void storeBack(NWRegisterBlock& block, const NWRegisterBlock& regs, bool withFlags) {
    block.ax = regs.ax;
    block.bx = regs.bx;
    block.cx = regs.cx;
    block.dx = regs.dx;
    block.si = regs.si;
    block.di = regs.di;
    block.ds = regs.ds;
    block.es = regs.es;
    if (withFlags) block.flags = regs.flags;
}

}  // namespace

// Works on a copy of the block and stores the answer back on failure too. NW_REQ_SKIP_CHECK leaves
// out both detection and the loaded test.
extern "C" int16 NWSHELLREQUEST(NWRegisterBlock* block, uint16 flags) {
    if (!(flags & NW_REQ_SKIP_CHECK)) {
        if (!nwclient::ensureDetected()) return NWE_REQUESTER_NOT_LOADED;
        if (NWShellIsLoaded == 0) return NWE_REQUESTER_NOT_LOADED;
    }
    NWRegisterBlock regs = loaded(*block, flags, true);
    nwreq::int21(regs);
    storeBack(*block, regs, true);
    if (!nwreq::carrySet(regs)) return NW_SUCCESS;
    // Carry with AX = 0 still has to read as a failure, so it gets a code of its own.
    return regs.ax != 0 ? static_cast<int16>(regs.ax) : NWE_DOS_FAILED_NO_CODE;
}

// Does no detection and no loaded test; NWVLMREQUEST does both before it comes here. When the far
// call finds no entry the block keeps its old contents.
int16 nwclient::callVlmEntry(uint16 caller, uint16 module, uint16 function, NWRegisterBlock* block, uint16 flags) {
    NWRegisterBlock regs = loaded(*block, flags, false);
    const std::array<uint16, 3> pushed{caller, module, function};
    if (!nwreq::farCall(nwclient::vlmEntry, regs, pushed)) return NWE_REQUESTER_NOT_LOADED;
    storeBack(*block, regs, false);
    return static_cast<int16>(regs.ax);
}

extern "C" int16 NWVLMREQUEST(uint16 caller, uint16 module, uint16 function, NWRegisterBlock* block, uint16 flags) {
    if (!nwclient::ensureDetected()) return NWE_REQUESTER_NOT_LOADED;
    // ensureDetected can be true with no requester there, hence the second test.
    if (NWVLMIsLoaded == 0) return NWE_REQUESTER_NOT_LOADED;
    return nwclient::callVlmEntry(caller, module, function, block, flags);
}

// High handles are validated by the VLM requester, low ones by the connection table at ES:SI,
// whose entries are 32 bytes each and start at handle 1: handle 3 is read at SI + 64.
extern "C" int16 NWISIDINUSE(uint16 connHandle) {
    if (connHandle > kLastShellHandle) {
        NWRegisterBlock regs{};
        regs.cx = connHandle;
        return NWVLMREQUEST(0, kModuleConnections, kValidateHandle, &regs, 0) == 0 ? 1 : 0;
    }
    if (connHandle == 0) return 0;
    NWRegisterBlock regs{};
    regs.ax = kConnectionTableQuery;
    if (NWSHELLREQUEST(&regs, 0) != NW_SUCCESS) return 0;
    uint8 inUse = 0;
    FarPtr entry{static_cast<uint16>(regs.si + (connHandle - 1) * kShellEntrySize), regs.es};
    // An entry that cannot be reached counts as not in use.
    if (!nwreq::readFar(entry, std::span<uint8>(&inUse, 1))) return 0;
    // The table's own byte is returned, so test for non-zero, not for 1.
    return inUse;
}

extern "C" void LMOVMEM(const void* source, void* destination, uint16 length) {
    // Forward, byte by byte: an overlapping copy repeats the leading bytes, as callers expect.
    const auto* from = static_cast<const uint8*>(source);
    auto* to = static_cast<uint8*>(destination);
    // Copying 3 bytes of A B C D one place up gives A A A A; memmove would give A A B C.
    for (uint16 i = 0; i < length; ++i) to[i] = from[i];
}
