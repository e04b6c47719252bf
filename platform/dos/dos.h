// DOS at the bottom of interrupt 21h: a table from function number to a short service.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dstypes.h"
#include "platform/dos/console.h"
#include "platform/interrupts.h"
#include "platform/profile.h"
#include "platform/selectors.h"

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
inline constexpr uint16 kErrorInvalidAccess = 0x000C;
inline constexpr uint16 kErrorInvalidDrive = 0x000F;

// Handles 0-4 are the standard devices; files take the next free one of the process's twenty.
inline constexpr uint16 kStandardInput = 0;
inline constexpr uint16 kFirstFileHandle = 5;
inline constexpr std::size_t kHandleCount = 20;

// Program segment prefix and environment block, and the country tables DOS hands out by far
// pointer: DOS memory, mapped read only for as long as the machine runs.
struct ProcessMemory {
    std::vector<uint8_t> environment;  // strings, an empty one, the word 1, the program's path
    std::array<uint8_t, 256> psp{};
    Mapping environmentMapping;
    Mapping pspMapping;
};

struct CountryTableMemory {
    std::array<uint8_t, 2 + 128> upper{};    // 16-bit length, upper case of bytes 80h-FFh
    std::array<uint8_t, 2 + 256> collate{};  // 16-bit length, 256 collating weights
    Mapping upperMapping;                    // invalid when the code page has no tables
    Mapping collateMapping;
};

struct DosState {
    DosState() { files.fill(-1); }
    ~DosState();
    DosState(const DosState&) = delete;
    DosState& operator=(const DosState&) = delete;

    StationSettings settings;
    Console console;
    std::array<int, kHandleCount> files;  // host descriptors of open files, -1 when free
    ProcessMemory process;
    CountryTableMemory countryTables;
    std::string programPath;                // DOS form, e.g. C:\WORK\BIN\DSPASS
    std::vector<std::string> variables;    // "NAME=value", DOS form
};

using DosService = void (*)(DosState& dos, NWRegisterBlock& regs);

struct DosServiceEntry {
    uint8_t function;  // AH
    DosService service;
};

// Services by family; each file adds its entries to the table in dos.cpp.
void getTime(DosState& dos, NWRegisterBlock& regs);             // 2Ch
void getVersion(DosState& dos, NWRegisterBlock& regs);          // 30h
void terminate(DosState& dos, NWRegisterBlock& regs);           // 4Ch
void countryInfo(DosState& dos, NWRegisterBlock& regs);         // 38h
void displayChar(DosState& dos, NWRegisterBlock& regs);         // 02h
void directInputNoEcho(DosState& dos, NWRegisterBlock& regs);   // 07h
void inputStatus(DosState& dos, NWRegisterBlock& regs);         // 0Bh
void writeHandle(DosState& dos, NWRegisterBlock& regs);         // 40h
void deviceControl(DosState& dos, NWRegisterBlock& regs);       // 44h
void extendedCountryInfo(DosState& dos, NWRegisterBlock& regs); // 65h
void currentDrive(DosState& dos, NWRegisterBlock& regs);        // 19h
void currentDirectory(DosState& dos, NWRegisterBlock& regs);    // 47h
void openFile(DosState& dos, NWRegisterBlock& regs);            // 3Dh
void closeFile(DosState& dos, NWRegisterBlock& regs);           // 3Eh
void readFile(DosState& dos, NWRegisterBlock& regs);            // 3Fh
void getPsp(DosState& dos, NWRegisterBlock& regs);              // 62h

// Writes to a file handle (40h for handles from 5 up).
void writeFileHandle(DosState& dos, NWRegisterBlock& regs);
// Reads standard input (3Fh on handle 0).
void readStandardInput(DosState& dos, NWRegisterBlock& regs);

// Start-up work of the families that keep DOS memory.
void buildProcess(DosState& dos);        // environment from the host's, program path, PSP
void mapProcessMemory(DosState& dos);    // after environment or program path changed
void buildCountryTables(DosState& dos);  // the code page's upper-case and collating tables

// The DOS whose machine is running (null when none), for the test hooks.
DosState* runningDos();

class Dos {
public:
    explicit Dos(const StationSettings& settings);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;
    DosState& state() { return *state_; }

private:
    std::unique_ptr<DosState> state_;
    InterruptHook hook_;
};

}  // namespace platform::dos
