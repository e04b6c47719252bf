// The requester's connection services: the default name context, the directory connections, connections
// by address and the task data store. Each is one or a few VLM calls with a fresh register block.
#include "client/requester/far_memory.h"
#include "client/vlm_modules.h"
#include "dscodes.h"
#include "ds_requester.h"

namespace {

using nwclient::kModuleConnections;
using nwclient::kModuleDirectory;
using nwclient::kModuleDirectoryServer;

constexpr uint16 kNewConnection = 0x04;
constexpr uint16 kValidateHandle = 0x05;
constexpr uint16 kReleaseConnection = 0x06;
constexpr uint16 kGetItem = 0x07;
constexpr uint16 kSetItem = 0x08;
constexpr uint16 kSearchConnections = 0x0A;
constexpr uint16 kServerName = 0x0D;
constexpr uint16 kPreferredServer = 0x0F;
// Equal to kReleaseConnection but sent to kModuleDirectory, so the module argument is what tells
// the two apart.
constexpr uint16 kConnectByAddress = 0x06;
constexpr uint16 kDirectorySettings = 0x0C;

// BX of module 32h, function 0Ch.
constexpr uint16 kNameContext = 0;
constexpr uint16 kReadTds = 2;
constexpr uint16 kWriteTds = 3;
constexpr uint16 kChangeResource = 5;
constexpr uint16 kAnnounceAddress = 6;

constexpr uint16 kPreferredOfModule = 2;

// Item numbers travel in the high byte of BX with the low byte zero: kItemDistance becomes 0x0A00.
constexpr uint8 kItemStatus = 0x00;
constexpr uint8 kItemOwner = 0x01;
constexpr uint8 kItemAuthenticated = 0x03;
constexpr uint8 kItemLicensed = 0x04;
constexpr uint8 kItemSigning = 0x06;
constexpr uint8 kItemBinderyLogin = 0x09;
constexpr uint8 kItemDistance = 0x0A;
constexpr uint8 kItemB = 0x0B;
constexpr uint8 kItemSetUp = 0x0D;
constexpr uint8 kItemTransport = 0x0F;
constexpr uint8 kItemAddress = 0x11;

constexpr uint8 kTransportStored = 0x21;    // how the requester stores the transport type 1
constexpr uint8 kTransportReported = 1;
constexpr uint16 kNoBest = 0xFFFF;

constexpr uint8 kFlagDirectory = 0x01;
constexpr uint8 kFlagBinderyLogin = 0x02;
constexpr uint8 kFlagAuthenticated = 0x04;
constexpr uint8 kServerLicensed = 0x01;
constexpr uint8 kServerSigning = 0x40;

// A null pointer is never mapped: the requester then sees no memory and refuses.
nwreq::FarBuffer mapIn(const void* data, std::size_t length) {
    return data ? nwreq::FarBuffer(data, length) : nwreq::FarBuffer();
}
nwreq::FarBuffer mapOut(void* data, std::size_t length) {
    return data ? nwreq::FarBuffer(data, length) : nwreq::FarBuffer();
}

// The address registers carry only the low byte of the length.
uint8 addressLengthByte(int32 length) { return static_cast<uint8>(length & 0xFF); }

// The caller word is always 0 here. With the default flags DS and ES point at the library's own
// segment, so a request that needs a buffer must pass the matching flag. The result is AX as a
// signed value.
int16 vlm(uint16 module, uint16 function, NWRegisterBlock& regs, uint16 flags = 0) {
    return NWVLMREQUEST(0, module, function, &regs, flags);
}

// Clears regs before the call, so anything still needed from an earlier answer must be copied out
// first. The item value comes back in DX; some items count only in its low byte, which the callers
// mask.
int16 readItem(uint16 conn, uint8 item, NWRegisterBlock& regs) {
    regs = NWRegisterBlock{};
    regs.cx = conn;
    regs.bx = static_cast<uint16>(item << 8);
    return vlm(kModuleConnections, kGetItem, regs);
}

int16 writeItem(uint16 conn, uint8 item, uint16 value) {
    NWRegisterBlock regs{};
    regs.cx = conn;
    regs.bx = static_cast<uint16>(item << 8);
    regs.dx = value;
    return vlm(kModuleConnections, kSetItem, regs);
}

// Module 10h, function 0Ah by address; the found connection (or whatever came back) is in CX.
int16 searchByAddress(const nwreq::FarBuffer& address, uint8 length, NWRegisterBlock& regs) {
    regs = NWRegisterBlock{};
    regs.bx = static_cast<uint16>(kItemAddress << 8);
    regs.cx = 0;
    regs.dx = length;
    regs.es = address.segment();
    regs.di = 0;
    return vlm(kModuleConnections, kSearchConnections, regs, NW_REQ_ES_FROM_BLOCK);
}

// Builds the byte in a local and stores it only when the reads have worked, so a failure leaves
// flags as it was. An authenticated directory connection with bindery item 0 gives 0x01 | 0x04 =
// 0x05; an authenticated one owned by another module gives 0x06 whatever that item says.
int16 connectionFlags(uint16 conn, uint8& flags) {
    NWRegisterBlock regs{};
    uint8 value = 0;
    if (int16 rc = readItem(conn, kItemOwner, regs)) return rc;
    if (regs.dx == kModuleDirectory) value = kFlagDirectory;
    if (int16 rc = readItem(conn, kItemAuthenticated, regs)) return rc;
    if ((regs.dx & 0xFF) == 1) {
        value |= kFlagAuthenticated;
        if (int16 rc = readItem(conn, kItemBinderyLogin, regs)) return rc;
        if (regs.dx != 0 || !(value & kFlagDirectory)) value |= kFlagBinderyLogin;
    }
    flags = value;
    return NW_SUCCESS;
}

// Only the low byte of each item counts; licensed and signing together give 0x41.
int16 serverFlags(uint16 conn, uint8& flags) {
    NWRegisterBlock regs{};
    if (int16 rc = readItem(conn, kItemLicensed, regs)) return rc;
    uint8 value = (regs.dx & 0xFF) != 0 ? kServerLicensed : 0;
    if (int16 rc = readItem(conn, kItemSigning, regs)) return rc;
    if ((regs.dx & 0xFF) != 0) value |= kServerSigning;
    flags = value;
    return NW_SUCCESS;
}

// The found connection has no directory set-up yet: the directory module takes it over.
int16 setUpExisting(uint16 conn, uint8 kind, uint8 transport, const nwreq::FarBuffer& address) {
    // Owner and transport are written before the address is announced, and the first failure stops
    // the sequence. What was already written stays, and the connection is not released because it
    // was not made here.
    if (int16 rc = writeItem(conn, kItemOwner, kModuleDirectory)) return rc;
    if (int16 rc = writeItem(conn, kItemTransport, transport)) return rc;
    NWRegisterBlock regs{};
    regs.bx = kAnnounceAddress;
    regs.dx = kind;
    regs.ds = address.segment();
    regs.si = 0;
    return vlm(kModuleDirectory, kDirectorySettings, regs, NW_REQ_DS_FROM_BLOCK | NW_REQ_ES_FROM_BLOCK);
}

// A fresh connection is created, given its owner and transport, and then connected by address.
// conn is set only on full success; a failure after creation releases the new connection so that
// it does not stay behind.
int16 makeNew(uint8 kind, uint8 transport, const nwreq::FarBuffer& address, uint16& conn) {
    NWRegisterBlock regs{};
    if (int16 rc = vlm(kModuleConnections, kNewConnection, regs)) return rc;
    uint16 made = regs.cx;
    // Type 1 is stored as 0x21 and other values unchanged; NWDSGETCONNECTIONINFO turns 0x21 back
    // into 1.
    uint8 stored = transport == kTransportReported ? kTransportStored : transport;
    int16 rc = writeItem(made, kItemOwner, kModuleDirectory);
    if (rc == NW_SUCCESS) rc = writeItem(made, kItemTransport, stored);
    if (rc == NW_SUCCESS) {
        regs = NWRegisterBlock{};
        regs.dx = kind;
        regs.ds = address.segment();
        regs.si = 0;
        rc = vlm(kModuleDirectory, kConnectByAddress, regs, NW_REQ_DS_FROM_BLOCK);
        if (rc == NW_SUCCESS) {
            conn = regs.cx;
            return NW_SUCCESS;
        }
    }
    // A separate block, and a result left unread, so that rc still holds the failure that led
    // here.
    NWRegisterBlock release{};
    release.cx = made;
    vlm(kModuleConnections, kReleaseConnection, release);
    return rc;
}

}  // namespace

// A null buffer goes out as segment 0 while CX still carries bufferSize. The FarBuffer is a named
// local so that the mapping lasts until the call has returned.
extern "C" int16 NWGETDEFAULTNAMECONTEXT(uint16 bufferSize, char* buffer) {
    nwreq::FarBuffer out = mapOut(buffer, bufferSize);
    NWRegisterBlock regs{};
    regs.bx = kNameContext;
    regs.cx = bufferSize;
    regs.es = out.segment();
    regs.di = 0;
    return vlm(kModuleDirectory, kDirectorySettings, regs, NW_REQ_ES_FROM_BLOCK);
}

extern "C" int16 NWGETPREFERREDDSSERVER(uint16* connHandle) {
    NWRegisterBlock regs{};
    regs.bx = kPreferredOfModule;
    regs.dx = kModuleDirectory;
    int16 rc = vlm(kModuleDirectoryServer, kPreferredServer, regs);
    // NWE_PREFERRED_DS_STILL also hands out the handle, though the caller still gets that code as
    // the result; other failures give 0.
    if (connHandle) *connHandle = (rc == NW_SUCCESS || rc == NWE_PREFERRED_DS_STILL) ? regs.cx : 0;
    return rc;
}

// Walks the connections owned by the directory module and keeps the one with the smallest
// distance. With distances 5, 3 and 3 the second is returned.
extern "C" int16 NWGETNEARESTDIRECTORYSERVICE(uint16* connHandle) {
    uint16 found = 0;
    uint16 best = kNoBest;
    uint16 after = 0;
    if (connHandle) *connHandle = 0;
    for (;;) {
        NWRegisterBlock regs{};
        regs.bx = static_cast<uint16>(kItemOwner << 8);
        regs.cx = after;
        regs.dx = kModuleDirectory;
        // A failed search is the normal end of the walk, so its code is not passed on.
        if (vlm(kModuleConnections, kSearchConnections, regs) != NW_SUCCESS) break;
        // Saved before readItem clears regs; it is also where the next search resumes.
        after = regs.cx;
        // An unreadable distance ends the walk as well, and the best connection so far still
        // counts.
        if (readItem(after, kItemDistance, regs) != NW_SUCCESS) break;
        if (regs.dx < best) {  // strictly below: among equals the first found stays
            best = regs.dx;
            found = after;
        }
    }
    if (found == 0) return NWE_NO_DS_CONNECTION;
    if (connHandle) *connHandle = found;
    return NW_SUCCESS;
}

// The handle is validated first, even when no output is asked for. Null outputs are skipped, and
// the first failing read returns at once, so outputs filled before it keep their new values.
extern "C" int16 NWDSGETCONNECTIONINFO(uint16 connHandle, uint8* connStatus, uint8* connFlags, uint8* serverFlagsOut,
                                       char* serverName, uint8* transportType, uint32* addressLength, uint8* address,
                                       uint16* distance, uint16* item0B) {
    NWRegisterBlock regs{};
    regs.cx = connHandle;
    if (int16 rc = vlm(kModuleConnections, kValidateHandle, regs)) return rc;
    if (serverName) {
        nwreq::FarBuffer name(serverName, NW_SERVER_NAME_SIZE);
        regs = NWRegisterBlock{};
        regs.cx = connHandle;
        regs.es = name.segment();
        regs.di = 0;
        if (int16 rc = vlm(kModuleConnections, kServerName, regs, NW_REQ_ES_FROM_BLOCK)) return rc;
    }
    if (connStatus) {
        if (int16 rc = readItem(connHandle, kItemStatus, regs)) return rc;
        *connStatus = static_cast<uint8>(regs.dx);
    }
    if (connFlags)
        if (int16 rc = connectionFlags(connHandle, *connFlags)) return rc;
    if (serverFlagsOut)
        if (int16 rc = serverFlags(connHandle, *serverFlagsOut)) return rc;
    if (distance) {
        if (int16 rc = readItem(connHandle, kItemDistance, regs)) return rc;
        *distance = regs.dx;
    }
    if (item0B) {
        if (int16 rc = readItem(connHandle, kItemB, regs)) return rc;
        *item0B = regs.dx;
    }
    if (transportType) {
        if (int16 rc = readItem(connHandle, kItemTransport, regs)) return rc;
        uint8 t = static_cast<uint8>(regs.dx);
        *transportType = t == kTransportStored ? kTransportReported : t;
    }
    // A fixed size, not a length reported by the requester; address must have room for
    // NW_ADDRESS_SIZE bytes.
    if (addressLength) *addressLength = NW_ADDRESS_SIZE;
    if (address) {
        nwreq::FarBuffer out(address, NW_ADDRESS_SIZE);
        regs = NWRegisterBlock{};
        regs.cx = connHandle;
        regs.bx = static_cast<uint16>(kItemAddress << 8);
        regs.dx = NW_ADDRESS_SIZE;
        regs.es = out.segment();
        regs.di = 0;
        if (int16 rc = vlm(kModuleConnections, kGetItem, regs, NW_REQ_ES_FROM_BLOCK)) return rc;
    }
    return NW_SUCCESS;
}

extern "C" int16 NWGETCONNECTIONIDFROMADDRESS(uint8, int32 addressLength, const uint8* address, uint16* connHandle) {
    // One narrowed length serves both the mapping and DX, so they agree: 0x010C becomes 12 for
    // both.
    uint8 length = addressLengthByte(addressLength);
    nwreq::FarBuffer in = mapIn(address, length);
    NWRegisterBlock regs{};
    int16 rc = searchByAddress(in, length, regs);
    // Copied on failure too, so callers must look at the result before using the handle.
    if (connHandle) *connHandle = regs.cx;
    return rc;
}

// Finds a connection to the address or makes one. Any search failure, not just an empty search,
// leads to makeNew. connHandle stays 0 until everything has worked.
extern "C" int16 NWDSGETCONNECTIONSLOT(uint8 connKind, uint8 transportType, int32 addressLength, const uint8* address,
                                       uint16* connHandle) {
    if (connHandle) *connHandle = 0;
    uint8 length = addressLengthByte(addressLength);
    nwreq::FarBuffer in = mapIn(address, length);
    NWRegisterBlock regs{};
    uint16 conn = 0;
    if (searchByAddress(in, length, regs) == NW_SUCCESS) {
        conn = regs.cx;
        if (int16 rc = readItem(conn, kItemSetUp, regs)) return rc;
        // A connection already set up is returned as it is; connKind and transportType then play
        // no part.
        if (regs.dx == 0)
            if (int16 rc = setUpExisting(conn, connKind, transportType, in)) return rc;
    } else if (int16 rc = makeNew(connKind, transportType, in, conn)) {
        return rc;
    }
    if (connHandle) *connHandle = conn;
    return NW_SUCCESS;
}

extern "C" int16 NWDSCHANGERESOURCEONCONNECTION(uint16 connHandle, uint8 value) {
    NWRegisterBlock regs{};
    regs.bx = kChangeResource;
    regs.cx = connHandle;
    regs.dx = value;
    return vlm(kModuleDirectory, kDirectorySettings, regs);
}

// ES:DI names the destination, so the offset within the stored data goes in SI. CX carries the
// wanted length in and the count out, and count is 0 on failure.
extern "C" int16 NWREADFROMTDS(uint16 tag, uint16 length, uint16 offset, void* buffer, uint16* count) {
    nwreq::FarBuffer out = mapOut(buffer, length);
    NWRegisterBlock regs{};
    regs.bx = kReadTds;
    regs.dx = tag;
    regs.cx = length;
    regs.si = offset;
    regs.es = out.segment();
    regs.di = 0;
    int16 rc = vlm(kModuleDirectory, kDirectorySettings, regs, NW_REQ_ES_FROM_BLOCK);
    if (count) *count = rc == NW_SUCCESS ? regs.cx : 0;
    return rc;
}

// The registers swap roles against NWREADFROMTDS: DS:SI names the source, so the offset moves to
// DI.
extern "C" int16 NWWRITETOTDS(uint16 tag, uint16 length, uint16 offset, const void* data) {
    nwreq::FarBuffer in = mapIn(data, length);
    NWRegisterBlock regs{};
    regs.bx = kWriteTds;
    regs.dx = tag;
    regs.cx = length;
    regs.di = offset;
    regs.ds = in.segment();
    regs.si = 0;
    return vlm(kModuleDirectory, kDirectorySettings, regs, NW_REQ_DS_FROM_BLOCK);
}
