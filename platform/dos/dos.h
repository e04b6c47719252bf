// DOS at the bottom of interrupt 21h: a table from function number to a short service.
#pragma once

#include <cstdint>
#include <memory>

#include "dstypes.h"
#include "platform/dos/console.h"
#include "platform/interrupts.h"
#include "platform/profile.h"

namespace platform::dos {

// DOS error codes returned in AX with the carry set.
inline constexpr uint16 kErrorInvalidFunction = 0x0001;
inline constexpr uint16 kErrorFileNotFound = 0x0002;
inline constexpr uint16 kErrorPathNotFound = 0x0003;
inline constexpr uint16 kErrorTooManyOpenFiles = 0x0004;
inline constexpr uint16 kErrorAccessDenied = 0x0005;
inline constexpr uint16 kErrorInvalidHandle = 0x0006;
inline constexpr uint16 kErrorInvalidData = 0x000D;
inline constexpr uint16 kErrorReadFault = 0x001E;  // also: end of console input
inline constexpr uint16 kErrorInvalidAddress = 0x0009;

struct DosState {
    StationSettings settings;
    Console console;
};

using DosService = void (*)(DosState& dos, NWRegisterBlock& regs);

struct DosServiceEntry {
    uint8_t function;  // AH
    DosService service;
};

// Services by family; each file adds its entries to the table in dos.cpp.
void getVersion(DosState& dos, NWRegisterBlock& regs);          // 30h
void terminate(DosState& dos, NWRegisterBlock& regs);           // 4Ch
void countryInfo(DosState& dos, NWRegisterBlock& regs);         // 38h
void displayChar(DosState& dos, NWRegisterBlock& regs);         // 02h
void directInputNoEcho(DosState& dos, NWRegisterBlock& regs);   // 07h
void writeHandle(DosState& dos, NWRegisterBlock& regs);         // 40h

class Dos {
public:
    explicit Dos(const StationSettings& settings);
    DosState& state() { return *state_; }

private:
    std::unique_ptr<DosState> state_;
    InterruptHook hook_;
};

}  // namespace platform::dos
