/*
 * Answers the multiplex interrupt's query with the address of a far entry, then serves calls to
 * that entry from a table keyed by module and function. Services take their arguments from the
 * registers and leave a result code in AX. After a service has run, persistIfChanged is given the
 * state, so services need not call it themselves.
 */
#include "platform/requester/vlm.h"

#include <array>
#include <span>

#include "platform/requester/vlm_services.h"

namespace platform::requester {
namespace {

constexpr std::array kVlmServices = {
    VlmServiceEntry{kModuleConnections, 0x04, newConnection},
    VlmServiceEntry{kModuleConnections, 0x05, validateHandle},
    VlmServiceEntry{kModuleConnections, 0x06, releaseConnection},
    VlmServiceEntry{kModuleConnections, 0x07, getItem},
    VlmServiceEntry{kModuleConnections, 0x08, setItem},
    VlmServiceEntry{kModuleConnections, 0x0A, searchConnections},
    VlmServiceEntry{kModuleConnections, 0x0D, serverName},
    VlmServiceEntry{kModuleTransport, 0x06, fragmentedNcp},
    VlmServiceEntry{kModuleDirectoryServer, 0x0F, preferredServer},
    VlmServiceEntry{kModuleDirectory, 0x06, connectByAddress},
    VlmServiceEntry{kModuleDirectory, 0x0C, directorySettings},
    VlmServiceEntry{kModuleRequester, 0x01, probe},
};

void dispatch(RequesterState& state, NWRegisterBlock& regs, std::span<const uint16> pushed) {
    // The words are caller, module and function in that order; the caller's is not looked at.
    if (pushed.size() != 3) {
        regs.ax = kVlmNoSuchFunction;
        return;
    }
    uint16_t module = pushed[1];
    uint16_t function = pushed[2];
    for (const auto& entry : kVlmServices) {
        if (entry.module == module && entry.function == function) {
            entry.service(state, regs);
            persistIfChanged(state);
            return;
        }
    }
    regs.ax = kVlmNoSuchFunction;
}

}  // namespace

void probe(RequesterState& state, NWRegisterBlock& regs) {
    // With the setting off, the answer is the same as for a function missing from the table.
    regs.ax = state.settings.vlmProbeAnswers ? kVlmSuccess : kVlmNoSuchFunction;
}

void validateHandle(RequesterState& state, NWRegisterBlock& regs) {
    regs.ax = state.connections.byVlmHandle(regs.cx) ? kVlmSuccess : kVlmInvalidConnection;
}

Vlm::Vlm(RequesterState& state) {
    // The entry keeps this pointer, so the state must outlive the Vlm.
    RequesterState* s = &state;
    entry_ = FarEntry([s](NWRegisterBlock& regs, std::span<const uint16> pushed) { dispatch(*s, regs, pushed); });
    FarPtr address = entry_.address();
    // The entry exists before the hook can hand out its address. Members are destroyed in reverse
    // order, so the hook also goes before the entry.
    hook_ = InterruptHook(kMultiplexVector, [address](NWRegisterBlock& regs) {
        // Any other query returns false with the registers untouched.
        if (regs.ax != kVlmEntryQuery || regs.bx != 0) return false;
        regs.ax = 0;
        regs.es = address.selector;
        regs.bx = address.offset;
        return true;
    });
}

}  // namespace platform::requester
