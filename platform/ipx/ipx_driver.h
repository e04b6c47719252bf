// The IPX driver: found through interrupt 2Fh, AX = 7A00h (AL = FFh, entry in ES:DI), and called at its
// far entry. Of its functions the client uses only the local target (BX = 2).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/interrupts.h"
#include "platform/ipx/network_description.h"

namespace platform::ipx {

inline constexpr uint16_t kInstallCheck = 0x7A00;
inline constexpr uint8_t kInstalled = 0xFF;
inline constexpr uint16_t kGetLocalTarget = 2;
inline constexpr uint8_t kSuccess = 0x00;
inline constexpr uint8_t kNoPath = 0xFA;          // no route to the address
inline constexpr uint8_t kBadRequest = 0xFE;      // an address or buffer it cannot reach
inline constexpr uint8_t kNoSuchFunction = 0xFF;

class IpxDriver {
public:
    explicit IpxDriver(NetworkDescription network);
    IpxDriver(const IpxDriver&) = delete;  // its entry points at this object
    IpxDriver& operator=(const IpxDriver&) = delete;

private:
    void call(NWRegisterBlock& regs);
    void localTarget(NWRegisterBlock& regs);

    NetworkDescription network_;
    FarEntry entry_;
    InterruptHook hook_;
};

// The driver the description loads, or null when it is not loaded.
std::unique_ptr<IpxDriver> loadIpx(const NetworkDescription& network);

}  // namespace platform::ipx
