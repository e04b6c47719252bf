// Current drive (19h) and current directory (47h): drive C: and the host's working directory.
#include <cstring>
#include <system_error>

#include "platform/dos/dos.h"
#include "platform/dos/dos_paths.h"
#include "platform/selectors.h"

namespace platform::dos {
namespace {

constexpr std::size_t kDirectoryBuffer = 64;  // what 47h may write at DS:SI, the zero included
constexpr uint8_t kDefaultDrive = 0;

}  // namespace

void currentDrive(DosState&, NWRegisterBlock& regs) { setLow(regs.ax, kHostDriveNumber); }

// The directory without drive and leading backslash; one too long for DOS is not there.
void currentDirectory(DosState&, NWRegisterBlock& regs) {
    uint8_t drive = low(regs.dx);
    if (drive != kDefaultDrive && drive != kHostDriveNumber + 1) {
        fail(regs, kErrorInvalidDrive);
        return;
    }
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
        fail(regs, kErrorPathNotFound);
        return;
    }
    std::string text = dosPathOf(cwd).substr(3);  // after "C:\"
    if (text.size() >= kDirectoryBuffer) {
        fail(regs, kErrorPathNotFound);
        return;
    }
    uint8_t* out = resolve(FarPtr{regs.si, regs.ds}, text.size() + 1, Access::write);
    if (out == nullptr) {
        fail(regs, kErrorInvalidAddress);
        return;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    regs.ax = 0x0100;  // as DOS leaves it
    succeed(regs);
}

}  // namespace platform::dos
