// The VLM requester: found through interrupt 2Fh, AX = 7A20h, and called at one far entry with the
// caller, the destination module and the function pushed. Each module's functions are a table.
#pragma once

#include <cstdint>

#include "platform/interrupts.h"
#include "platform/requester/requester_state.h"

namespace platform::requester {

inline constexpr uint16_t kVlmEntryQuery = 0x7A20;

inline constexpr uint16_t kModuleConnections = 0x10;
inline constexpr uint16_t kModuleTransport = 0x20;
inline constexpr uint16_t kModuleDirectoryServer = 0x30;
inline constexpr uint16_t kModuleDirectory = 0x32;
inline constexpr uint16_t kModuleRequester = 0x40;

using VlmService = void (*)(RequesterState& state, NWRegisterBlock& regs);

struct VlmServiceEntry {
    uint16_t module;
    uint16_t function;
    VlmService service;
};

void probe(RequesterState& state, NWRegisterBlock& regs);             // 40h/1
void validateHandle(RequesterState& state, NWRegisterBlock& regs);    // 10h/5
void fragmentedNcp(RequesterState& state, NWRegisterBlock& regs);     // 20h/6

class Vlm {
public:
    explicit Vlm(RequesterState& state);

private:
    FarEntry entry_;
    InterruptHook hook_;
};

}  // namespace platform::requester
