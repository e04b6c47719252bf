// File handles: open (3Dh), close (3Eh), read (3Fh) and write (40h) on host files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_paths.h"
#include "platform/selectors.h"

namespace platform::dos {
namespace {

constexpr uint8_t kAccessMask = 0x07;  // the low bits of AL; the sharing bits above are not modelled

// Any host error without a case here becomes access denied, such as the ELOOP that Linux gives
// when O_NOFOLLOW in openFile meets a link.
uint16 dosError(int error) {
    switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    default: return kErrorAccessDenied;
    }
}

// Null when the number is out of range or its slot is free (below 0). Numbers under
// kFirstFileHandle are refused, so readFile deals with standard input before asking here. The
// result points into dos.files, which lets closeFile free the slot through it.
int* hostFile(DosState& dos, uint16 handle) {
    if (handle < kFirstFileHandle || handle >= kHandleCount || dos.files[handle] < 0) return nullptr;
    return &dos.files[handle];
}

}  // namespace

void openFile(DosState& dos, NWRegisterBlock& regs) {
    int flags = 0;
    // AL 42h gives 42h & 07h = 2, reading and writing; 3 to 7 are refused.
    switch (low(regs.ax) & kAccessMask) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: fail(regs, kErrorInvalidAccess); return;
    }
    std::optional<std::string> name = readDosText(FarPtr{regs.dx, regs.ds}, kMaxDosPath);
    if (!name) {
        fail(regs, kErrorPathNotFound);
        return;
    }
    HostPath host = resolveDosPath(*name);
    if (host.error != 0) {
        fail(regs, host.error);
        return;
    }
    // The lowest free slot is sought before the host file is opened, so a full table leaves no
    // descriptor to close.
    uint16 handle = kFirstFileHandle;
    while (handle < kHandleCount && dos.files[handle] >= 0) ++handle;
    if (handle == kHandleCount) {
        fail(regs, kErrorTooManyOpenFiles);
        return;
    }
    // The name itself, never a link's target; without waiting, so a FIFO cannot hold the program up.
    int fd = ::open(host.path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        fail(regs, dosError(errno));
        return;
    }
    // DOS opens files: a directory, a device or a FIFO is none.
    struct stat info{};
    // Asking through fd judges the very file that was opened, whatever the name points to by now.
    // F_SETFL with 0 takes O_NONBLOCK off again and leaves the access mode alone.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        fail(regs, kErrorAccessDenied);
        return;
    }
    dos.files[handle] = fd;
    regs.ax = handle;
    succeed(regs);
}

void closeFile(DosState& dos, NWRegisterBlock& regs) {
    int* fd = hostFile(dos, regs.bx);
    if (fd == nullptr) {
        fail(regs, kErrorInvalidHandle);
        return;
    }
    ::close(*fd);
    *fd = -1;
    succeed(regs);
}

void readFile(DosState& dos, NWRegisterBlock& regs) {
    if (regs.bx == kStandardInput) {
        readStandardInput(dos, regs);
        return;
    }
    int* fd = hostFile(dos, regs.bx);
    if (fd == nullptr) {
        fail(regs, kErrorInvalidHandle);
        return;
    }
    // The buffer is checked for all of CX before the first read, so a bad address does not move
    // the file position.
    uint8_t* buffer = resolve(FarPtr{regs.dx, regs.ds}, regs.cx, Access::write);
    if (buffer == nullptr) {
        fail(regs, kErrorInvalidAddress);
        return;
    }
    // A host read may return less than asked, so it is repeated until CX is met or the file ends.
    // With CX 512 and 200 bytes left, the first read gives 200, the next 0, and AX is 200.
    std::size_t done = 0;
    while (done < regs.cx) {
        ssize_t n = ::read(*fd, buffer + done, regs.cx - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(regs, kErrorReadFault);
            return;
        }
        if (n == 0) break;  // end of file: a short count, no error
        done += static_cast<std::size_t>(n);
    }
    regs.ax = static_cast<uint16>(done);
    succeed(regs);
}

void writeFileHandle(DosState& dos, NWRegisterBlock& regs) {
    int* fd = hostFile(dos, regs.bx);
    if (fd == nullptr) {
        fail(regs, kErrorInvalidHandle);
        return;
    }
    const uint8_t* data = resolve(FarPtr{regs.dx, regs.ds}, regs.cx, Access::read);
    if (data == nullptr) {
        fail(regs, kErrorInvalidAddress);
        return;
    }
    if (!writeAll(*fd, std::span<const uint8_t>(data, regs.cx))) {
        fail(regs, kErrorAccessDenied);
        return;
    }
    regs.ax = regs.cx;
    succeed(regs);
}

}  // namespace platform::dos
