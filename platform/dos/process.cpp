// The program segment prefix (62h) and the environment block it names.
#include "platform/dos/process.h"

#include <system_error>

#include "platform/dos/dos.h"
#include "platform/dos/dos_paths.h"

extern char** environ;

namespace platform::dos {
namespace {

constexpr uint8_t kInt20[] = {0xCD, 0x20};  // a PSP starts with the exit instruction
constexpr std::string_view kPathVariable = "PATH=";

std::vector<std::string> hostVariables() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with(kPathVariable)) out.push_back("PATH=" + dosPathList(entry.substr(kPathVariable.size())));
        else out.emplace_back(entry);
    }
    return out;
}

std::string hostProgramPath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : dosPathOf(exe);
}

}  // namespace

// Works from dos.variables and dos.programPath, so it must run again whenever either changes.
void mapProcessMemory(DosState& dos) {
    ProcessMemory& p = dos.process;
    std::vector<uint8_t> block;
    // PATH first, so that a crowded host environment cannot push it out of the DOS limit.
    auto add = [&](const std::string& v) {
        // Room is kept for what must still follow: this variable's zero, the zero ending the list,
        // the two-byte count, and the program path with its zero. A path of 20 characters thus
        // reserves 1 + 2 + 20 + 1 = 24 bytes, leaving 32744 for variables and their zeros. A
        // variable that does not fit is skipped whole, and a shorter one after it may still get
        // in.
        if (block.size() + v.size() + 1 + 1 + 2 + dos.programPath.size() + 1 > kEnvironmentLimit) return;
        block.insert(block.end(), v.begin(), v.end());
        block.push_back(0);
    };
    for (const auto& v : dos.variables)
        if (v.starts_with(kPathVariable)) add(v);
    for (const auto& v : dos.variables)
        if (!v.starts_with(kPathVariable)) add(v);
    block.push_back(0);
    // The count is a word, low byte first: 1, 0.
    block.push_back(1);  // one string follows: the program's path
    block.push_back(0);
    block.insert(block.end(), dos.programPath.begin(), dos.programPath.end());
    block.push_back(0);

    // The old mapping is dropped first, because the move below replaces the storage it was made
    // over.
    p.environmentMapping = Mapping();
    p.environment = std::move(block);
    p.environmentMapping = Mapping(static_cast<const void*>(p.environment.data()), p.environment.size());
    p.psp.fill(0);
    p.psp[0] = kInt20[0];
    p.psp[1] = kInt20[1];
    p.psp[kPspEnvironmentWord] = low(p.environmentMapping.selector());
    p.psp[kPspEnvironmentWord + 1] = high(p.environmentMapping.selector());
    // The PSP's bytes are rewritten in place, so one mapping serves every rebuild and its selector
    // stays the same. The environment is mapped anew each time, which is why its selector is
    // stored again above.
    if (!p.pspMapping.valid()) p.pspMapping = Mapping(static_cast<const void*>(p.psp.data()), p.psp.size());
}

void buildProcess(DosState& dos) {
    dos.variables = hostVariables();
    dos.programPath = hostProgramPath();
    mapProcessMemory(dos);
}

void getPsp(DosState& dos, NWRegisterBlock& regs) {
    regs.bx = dos.process.pspMapping.selector();
    succeed(regs);
}

}  // namespace platform::dos

#if DSPASS_TEST_SWITCHES
namespace platform::testing {

void setProgramPath(const std::filesystem::path& hostPath) {
    dos::DosState* dos = dos::runningDos();
    if (dos == nullptr) return;
    dos->programPath = dos::dosPathOf(hostPath);
    dos::mapProcessMemory(*dos);
}

void setEnvironment(std::span<const std::string> variables) {
    dos::DosState* dos = dos::runningDos();
    if (dos == nullptr) return;
    // PATH must already be in DOS form here, since only hostVariables translates it.
    dos->variables.assign(variables.begin(), variables.end());
    dos::mapProcessMemory(*dos);
}

}  // namespace platform::testing
#endif
