/*
 * Provides simple versions of the context, buffer and connection calls that name resolution makes.
 * Connection calls read and change the running requester's own table, so a connection opened here
 * can be looked up there by handle, while context values sit in a small static array. Tests steer
 * and observe the slot call through one shared settings object, which has to be reset between
 * tests because it is static like the array.
 */
#include "tests/requests/pending_services.h"

#include <array>
#include <cstring>

#include "directory/pending_interfaces.h"
#include "dscodes.h"
#include "platform/far_heap.h"
#include "platform/requester/requester.h"

// A weak definition gives way to a strong one of the same name without a duplicate symbol error,
// and C linkage makes the names match.
#define DS_WEAK extern "C" __attribute__((weak))

namespace dstest {
namespace {

constexpr uint8_t kItemOwner = 0x01;
constexpr uint16 kDirectoryModule = 0x32;
// The size of the context array and the bound checked before indexing it.
constexpr std::size_t kContexts = 8;

// The array starts as zeros; the 0xFFFF that stands for no recorded connection comes from
// resetPendingServices, so that has to run before a test reads a context.
std::array<uint16, kContexts>& contextConnections() {
    static std::array<uint16, kContexts> c;
    return c;
}

// Gives null when no requester runs or the handle has no entry, so callers test the result before
// use.
platform::requester::Connection* connection(uint16 handle) {
    auto* r = platform::requester::runningRequester();
    return r ? r->connections.byVlmHandle(handle) : nullptr;
}

// A connection in use with no owner item counts as a directory connection; only an owner other
// than the directory module rules it out.
bool isDirectory(const platform::requester::Connection& c) {
    auto it = c.items.find(kItemOwner);
    return c.inUse && (it == c.items.end() || it->second == kDirectoryModule);
}

}  // namespace

PendingServices& pendingServices() {
    static PendingServices s;
    return s;
}

void resetPendingServices() {
    pendingServices() = PendingServices{};
    contextConnections().fill(0xFFFF);
}

void markNotDirectory(uint16 handle) {
    // Zero is stored because erasing the item would make the connection count as a directory one
    // again.
    if (auto* c = connection(handle)) c->items[kItemOwner] = 0;
}

}  // namespace dstest

using dstest::connection;

// The low 16 bits of the handle are the index and the rest is ignored. Exactly two bytes are
// copied, so the caller's variable must be a 16-bit one.
DS_WEAK int16 NWDSGETCONTEXT(NWDSContextHandle context, int16 key, void* value) {
    if ((context & 0xFFFF) >= dstest::kContexts) return DSE_BAD_CONTEXT;
    if (key != CTX_KEY_CONNECTION) return DSE_BAD_KEY;
    std::memcpy(value, &dstest::contextConnections()[context & 0xFFFF], sizeof(uint16));
    return NW_SUCCESS;
}

// The value is stored without a look at the connection table, so a test can record a handle that
// resolution must then reject.
DS_WEAK int16 NWDSSETCONTEXT(NWDSContextHandle context, int16 key, const void* value) {
    if ((context & 0xFFFF) >= dstest::kContexts) return DSE_BAD_CONTEXT;
    if (key != CTX_KEY_CONNECTION) return DSE_BAD_KEY;
    std::memcpy(&dstest::contextConnections()[context & 0xFFFF], value, sizeof(uint16));
    return NW_SUCCESS;
}

DS_WEAK int16 NWDSALLOCBUF(uint16 size, DSBuffer** buffer) {
    if (size == 0) return DSE_ZERO_BUFFER;
    // Header and data share one block, so a single farfree releases both. The three extra bytes
    // cover the most that aligning the data can use up. The caller's pointer is set before the
    // null test and is therefore null after a failed allocation.
    auto* raw = static_cast<uint8*>(farmalloc(sizeof(DSBuffer) + size + 3));
    *buffer = reinterpret_cast<DSBuffer*>(raw);
    if (raw == nullptr) return DSE_NO_MEMORY;
    uint8* data = raw + sizeof(DSBuffer);
    // Rounds up to a multiple of four: a remainder of 1 adds 3, and a remainder of 0 gives 4 & 3 =
    // 0.
    data += (4 - (reinterpret_cast<std::uintptr_t>(data) & 3)) & 3;
    **buffer = DSBuffer{size, 0, data, data};
    return NW_SUCCESS;
}

DS_WEAK int16 NWDSFREEBUF(DSBuffer* buffer) {
    if (buffer == nullptr) return DSE_NULL_POINTER;
    farfree(buffer);
    return NW_SUCCESS;
}

// Fills in the connection flags alone, and those only if asked; the other outputs keep whatever
// the caller had in them.
DS_WEAK int16 NWDSGETCONNECTIONINFO(uint16 conn, uint8*, uint8* connectionFlags, uint8*, char*, uint8*, uint32*,
                                    uint8*, uint16*, uint16*) {
    auto* c = connection(conn);
    if (c == nullptr || !c->inUse) return NWE_SHELL_CONN_NOT_IN_USE;
    if (connectionFlags) *connectionFlags = dstest::isDirectory(*c) ? 1 : 0;
    return NW_SUCCESS;
}

DS_WEAK int16 NWGETNEARESTDIRECTORYSERVICE(uint16* conn) {
    *conn = 0;
    auto* r = platform::requester::runningRequester();
    if (r == nullptr) return NWE_REQUESTER_NOT_LOADED;
    // Nearest here means first in table order; no distance is measured.
    for (std::size_t i = 0; i < r->connections.slots().size(); ++i) {
        if (dstest::isDirectory(r->connections.slots()[i])) {
            *conn = platform::requester::ConnectionTable::vlmHandle(i);
            return NW_SUCCESS;
        }
    }
    return NWE_NO_DS_CONNECTION;
}

// Reports that there is no preferred server, so a caller has to choose its connection some other
// way.
DS_WEAK int16 NWGETPREFERREDDSSERVER(uint16* conn) {
    *conn = 0;
    return NWE_NO_DS_CONNECTION;
}

DS_WEAK int16 NWGETCONNECTIONIDFROMADDRESS(uint8, int32 length, uint8* address, uint16* conn) {
    *conn = 0;
    auto* r = platform::requester::runningRequester();
    if (r == nullptr) return NWE_REQUESTER_NOT_LOADED;
    if (length != platform::requester::kIpxAddressSize) return NWE_SHELL_CONN_NOT_IN_USE;
    for (std::size_t i = 0; i < r->connections.slots().size(); ++i) {
        const auto& c = r->connections.slots()[i];
        // All address bytes are compared, socket included, so the same node with another socket is
        // a different server.
        if (c.inUse && std::memcmp(c.address.bytes.data(), address, c.address.bytes.size()) == 0) {
            *conn = platform::requester::ConnectionTable::vlmHandle(i);
            return NW_SUCCESS;
        }
    }
    return NWE_SHELL_CONN_NOT_IN_USE;
}

// Takes the first free slot for the address without sending anything. It does not look for an
// existing connection to that address, so a caller that wants no duplicate looks it up first. A
// full table gives the same code as a wrong address length.
DS_WEAK int16 NWDSGETCONNECTIONSLOT(uint8, uint8, int32 length, uint8* address, uint16* conn) {
    *conn = 0;
    // Counted before any check, so refused calls are included.
    ++dstest::pendingServices().slotCalls;
    if (dstest::pendingServices().slotResult != 0) return dstest::pendingServices().slotResult;
    auto* r = platform::requester::runningRequester();
    if (r == nullptr) return NWE_REQUESTER_NOT_LOADED;
    if (length != platform::requester::kIpxAddressSize) return NWE_SHELL_CONN_NOT_IN_USE;
    for (std::size_t i = 0; i < r->connections.slots().size(); ++i) {
        auto& c = r->connections.slots()[i];
        if (c.inUse) continue;
        // Clears what an earlier connection may have left in the slot, such as an owner item.
        c = platform::requester::Connection{};
        c.inUse = true;
        std::memcpy(c.address.bytes.data(), address, c.address.bytes.size());
        c.items[dstest::kItemOwner] = dstest::kDirectoryModule;
        *conn = platform::requester::ConnectionTable::vlmHandle(i);
        return NW_SUCCESS;
    }
    return NWE_SHELL_CONN_NOT_IN_USE;
}

// Handles are kept in call order, repeats included.
DS_WEAK int16 NWDSCHANGERESOURCEONCONNECTION(uint16 conn, uint8) {
    dstest::pendingServices().resourceChanges.push_back(conn);
    return NW_SUCCESS;
}
