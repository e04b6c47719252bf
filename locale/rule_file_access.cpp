// Opening, reading and closing rule-table files through the generic DOS call.
#include <cstring>

#include "client/requester/far_memory.h"
#include "ds_locale.h"

extern "C" {

// 0, or the DOS error of the open.
int16 NWUniOpenReadOnly(uint16* fileHandle, const char* path) {
    nwreq::FarBuffer far(path, std::strlen(path) + 1);
    if (!far.valid()) return 3;  // a path no DOS could take
    NWUniRegisters regs{};
    regs.ax = 0x3D00;
    regs.dx = far.far().offset;
    NWUniSegments segs{nwreq::librarySegment(), 0, 0, far.segment()};
    uint16 ax = NWUniIntdos(&regs, &segs);
    if (regs.carry != 0) return static_cast<int16>(ax);
    *fileHandle = ax;
    return 0;
}

int16 NWUniRead(uint16 fileHandle, void* buffer, uint16* count) {
    nwreq::FarBuffer far(buffer, *count);
    if (!far.valid()) {
        *count = 9;  // invalid memory block address
        return -1;
    }
    NWUniRegisters regs{};
    regs.ax = 0x3F00;
    regs.bx = fileHandle;
    regs.cx = *count;
    regs.dx = far.far().offset;
    NWUniSegments segs{nwreq::librarySegment(), 0, 0, far.segment()};
    uint16 ax = NWUniIntdos(&regs, &segs);
    *count = ax;
    return regs.carry != 0 ? int16{-1} : int16{0};
}

int16 NWUniClose(uint16 fileHandle) {
    NWUniRegisters regs{};
    regs.ax = 0x3E00;
    regs.bx = fileHandle;
    uint16 ax = NWUniIntdos(&regs, nullptr);
    return regs.carry != 0 ? static_cast<int16>(ax) : int16{0};
}

}  // extern "C"
