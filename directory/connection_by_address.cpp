// NDSGETCONNECTIONSLOT and DSIPXGLT: a connection to a server known by its address, and the IPX
// driver's transport time to it.
#include <array>
#include <cstring>

#include "client/requester/far_memory.h"
#include "client/requester/interrupts.h"
#include "directory/pending_interfaces.h"
#include "dscodes.h"
#include "ds_requests.h"

namespace {

// Gets a connection to a server from its address, and separately asks the IPX driver for the
// immediate address and transport time towards a destination. The first goes through requester
// calls alone; the second finds the driver with interrupt 2Fh, then calls the far entry point that
// the interrupt returned in ES:DI. The two share no state.
constexpr uint16 kIpxInstallCheck = 0x7A00;
constexpr uint8 kIpxPresent = 0xFF;
constexpr uint8 kIpxAbsent = 0xF0;
constexpr uint16 kGetLocalTarget = 2;
constexpr std::size_t kImmediateSize = 6;

struct LocalTarget {
    uint8 address[NDS_IPX_ADDRESS_SIZE];
    uint8 immediate[kImmediateSize];
};

}  // namespace

extern "C" {

int16 NDSGETCONNECTIONSLOT(uint16* conn, const NDSAddress* address, uint8 kind) {
    uint8 type = static_cast<uint8>(address->type);
    int32 length = static_cast<uint8>(address->length);
    if (NWGETCONNECTIONIDFROMADDRESS(type, length, address->address, conn) == NW_SUCCESS) return NW_SUCCESS;
    int16 rc = NWDSGETCONNECTIONSLOT(kind, type, length, address->address, conn);
    // A connection found by its address has already returned above with its resource unchanged;
    // only a slot obtained here reaches this step.
    if (rc == NW_SUCCESS && kind == NDS_CONNECTION_KIND) NWDSCHANGERESOURCEONCONNECTION(*conn, NDS_RESOURCE_DIRECTORY);
    return rc;
}

uint8 DSIPXGLT(const uint8* address, uint8* immediate, uint16* ticks) {
    NWRegisterBlock check{};
    check.ax = kIpxInstallCheck;
    nwreq::int2F(check);
    if ((check.ax & 0xFF) != kIpxPresent) return kIpxAbsent;
    FarPtr entry{check.di, check.es};

    // Both addresses sit in one mapped block because the call passes a single segment, ES, with SI
    // and DI as offsets into it.
    LocalTarget target{};
    std::memcpy(target.address, address, sizeof target.address);
    nwreq::FarBuffer mapped(&target, sizeof target);
    if (!mapped.valid()) return kIpxAbsent;
    NWRegisterBlock call{};
    call.bx = kGetLocalTarget;
    call.es = mapped.segment();
    call.si = offsetof(LocalTarget, address);
    call.di = offsetof(LocalTarget, immediate);
    if (!nwreq::farCall(entry, call, {})) return kIpxAbsent;
    uint8 al = static_cast<uint8>(call.ax & 0xFF);
    // On a nonzero code the caller's outputs stay unwritten.
    if (al == 0) {
        std::memcpy(immediate, target.immediate, kImmediateSize);
        *ticks = call.cx;
    }
    return al;
}

}  // extern "C"
