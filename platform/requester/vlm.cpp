#include "platform/requester/vlm.h"

#include <array>
#include <span>

namespace platform::requester {
namespace {

constexpr std::array kVlmServices = {
    VlmServiceEntry{kModuleConnections, 0x05, validateHandle},
    VlmServiceEntry{kModuleTransport, 0x06, fragmentedNcp},
    VlmServiceEntry{kModuleRequester, 0x01, probe},
};

void dispatch(RequesterState& state, NWRegisterBlock& regs, std::span<const uint16> pushed) {
    if (pushed.size() != 3) {
        regs.ax = kVlmNoSuchFunction;
        return;
    }
    uint16_t module = pushed[1];
    uint16_t function = pushed[2];
    for (const auto& entry : kVlmServices) {
        if (entry.module == module && entry.function == function) {
            entry.service(state, regs);
            return;
        }
    }
    regs.ax = kVlmNoSuchFunction;
}

}  // namespace

void probe(RequesterState& state, NWRegisterBlock& regs) {
    regs.ax = state.settings.vlmProbeAnswers ? kVlmSuccess : kVlmNoSuchFunction;
}

void validateHandle(RequesterState& state, NWRegisterBlock& regs) {
    regs.ax = state.connections.byVlmHandle(regs.cx) ? kVlmSuccess : kVlmInvalidConnection;
}

Vlm::Vlm(RequesterState& state) {
    RequesterState* s = &state;
    entry_ = FarEntry([s](NWRegisterBlock& regs, std::span<const uint16> pushed) { dispatch(*s, regs, pushed); });
    FarPtr address = entry_.address();
    hook_ = InterruptHook(kMultiplexVector, [address](NWRegisterBlock& regs) {
        if (regs.ax != kVlmEntryQuery || regs.bx != 0) return false;
        regs.ax = 0;
        regs.es = address.selector;
        regs.bx = address.offset;
        return true;
    });
}

}  // namespace platform::requester
