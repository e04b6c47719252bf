// Module 30h: which directory server the workstation prefers.
#include "platform/requester/vlm_services.h"

namespace platform::requester {
namespace {

constexpr uint16_t kPreferredOfModule = 2;  // BX: the preferred server of the module in DX

bool isDirectory(const Connection& c) { return c.inUse && item(c, kItemOwner) == kOwnerDirectory; }

}  // namespace

// The directory connection to the PREFERRED SERVER; when that server is not attached (or none is
// named), 8855h with the first directory connection; with no directory connection at all, an error.
void preferredServer(RequesterState& state, NWRegisterBlock& regs) {
    if (regs.bx != kPreferredOfModule || regs.dx != kOwnerDirectory) {
        regs.ax = kVlmNoSuchFunction;
        return;
    }
    const Connection* first = nullptr;
    for (const auto& c : state.connections.slots()) {
        if (!isDirectory(c)) continue;
        if (!state.preferredServer.empty() && normaliseName(c.serverName) == state.preferredServer) {
            regs.cx = handleOf(state, c);
            regs.ax = kVlmSuccess;
            return;
        }
        if (first == nullptr) first = &c;
    }
    regs.cx = first ? handleOf(state, *first) : 0;
    regs.ax = first ? kVlmPreferredNotAttached : kVlmNoDirectoryServer;
}

}  // namespace platform::requester
