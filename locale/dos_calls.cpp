// Thin wrappers over the DOS services the locale reads, and the generic DOS call of the rule tables.
#include <cstring>

#include "client/requester/far_memory.h"
#include "client/requester/interrupts.h"
#include "ds_locale.h"
#include "locale/locale_internal.h"

namespace dslocale {
namespace {

// In BX and DX of call 65h this asks for the current code page and the current country.
constexpr uint16 kCurrent = 0xFFFF;
constexpr uint16 kCountryRecordSize = 34;
// One leading byte and a four-byte far pointer to the table itself.
constexpr uint16 kTablePointerSize = 5;

// The DOS error in AX; a carry with AX 0 still has to read as a failure.
int16 dosError(const NWRegisterBlock& regs) { return regs.ax != 0 ? static_cast<int16>(regs.ax) : int16{-1}; }

// Segment registers start at the library's own segment and the rest at zero; callers then set what
// their call needs.
NWRegisterBlock blank() {
    NWRegisterBlock regs{};
    regs.ds = nwreq::librarySegment();
    regs.es = nwreq::librarySegment();
    return regs;
}

// Fetches only the pointer record, not the table. A buffer that cannot be reached from DOS gives
// -1 before any interrupt is issued.
int16 tablePointer(uint8 function, uint8* buffer) {
    nwreq::FarBuffer far(buffer, kTablePointerSize);
    if (!far.valid()) return -1;
    NWRegisterBlock regs = blank();
    // Function 0x06 makes AX 0x6506.
    regs.ax = static_cast<uint16>(0x6500 | function);
    regs.bx = kCurrent;
    regs.dx = kCurrent;
    regs.cx = kTablePointerSize;
    regs.es = far.segment();
    regs.di = far.far().offset;
    return dosCall(regs) ? int16{0} : dosError(regs);
}

}  // namespace

// Flags are cleared first so that a carry left in the block cannot pass for a failure. The
// registers come back in regs either way, which dosError relies on for AX.
bool dosCall(NWRegisterBlock& regs) {
    regs.flags = 0;
    nwreq::int21(regs);
    return !nwreq::carrySet(regs);
}

}  // namespace dslocale

using dslocale::dosCall;

extern "C" {

// AL holds the major and AH the minor version: AX 0x1E03 is 3 and 30, which is DOS 3.30.
int16 NWGetDOSVersion(uint16* major, uint16* minor) {
    NWRegisterBlock regs{};
    regs.ax = 0x3000;
    dosCall(regs);
    *major = regs.ax & 0xFF;
    *minor = regs.ax >> 8;
    return 0;
}

// DOS writes the record at DS:DX and returns the country in BX; *country is set only on success.
int16 NWGetCountryInfo38(uint8* record, int16* country) {
    nwreq::FarBuffer far(record, dslocale::kCountryRecordSize);
    if (!far.valid()) return -1;
    NWRegisterBlock regs = dslocale::blank();
    regs.ax = 0x3800;
    regs.ds = far.segment();
    regs.dx = far.far().offset;
    if (!dosCall(regs)) return dslocale::dosError(regs);
    *country = static_cast<int16>(regs.bx);
    return 0;
}

// DOS fills the record at ES:DI, and CX limits it to the size of the structure.
int16 NWGetCountryInfo65(CountryInfoBuffer* info) {
    nwreq::FarBuffer far(info, sizeof *info);
    if (!far.valid()) return -1;
    NWRegisterBlock regs = dslocale::blank();
    regs.ax = 0x6501;
    regs.bx = dslocale::kCurrent;
    regs.dx = dslocale::kCurrent;
    regs.cx = sizeof *info;
    regs.es = far.segment();
    regs.di = far.far().offset;
    return dosCall(regs) ? int16{0} : dslocale::dosError(regs);
}

// The size argument goes unused, since the pointer record has a fixed length.
int16 NWGetMSDOSCollateTable(uint8* buffer, int16) { return dslocale::tablePointer(0x06, buffer); }

int16 NWGetMSDOSUpperTable(uint8* buffer) { return dslocale::tablePointer(0x02, buffer); }

// Null segs leaves DS and ES at the library segment. The return value is AX in both outcomes, so
// carry tells an error code from a result.
uint16 NWUniIntdos(NWUniRegisters* in, NWUniSegments* segs) {
    NWRegisterBlock regs = dslocale::blank();
    regs.ax = in->ax;
    regs.bx = in->bx;
    regs.cx = in->cx;
    regs.dx = in->dx;
    regs.si = in->si;
    regs.di = in->di;
    if (segs != nullptr) {
        regs.es = segs->es;
        regs.ds = segs->ds;
    }
    // On failure only carry changes in the caller's block; its registers keep their input values.
    if (!dosCall(regs)) {
        in->carry = 1;
        return regs.ax;
    }
    in->ax = regs.ax;
    in->bx = regs.bx;
    in->cx = regs.cx;
    in->dx = regs.dx;
    in->si = regs.si;
    in->di = regs.di;
    in->carry = 0;
    return regs.ax;
}

}  // extern "C"
