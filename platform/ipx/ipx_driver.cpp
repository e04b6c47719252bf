/*
 * Answers as a resident IPX driver: a program finds it through the multiplex interrupt, gets a far
 * address back and far-calls it with a function number in BX. The one function served turns a
 * target address into an immediate address and a transport time, looked up in the driver's own
 * network description. The outcome comes back in AL.
 */
#include "platform/ipx/ipx_driver.h"

#include <cstring>

#include "platform/selectors.h"

namespace platform::ipx {
namespace {

// The node follows the 4-byte network number, so it fills bytes 4 to 9 of the 12.
constexpr std::size_t kNodeOffset = 4;
constexpr std::size_t kImmediateSize = 6;

}  // namespace

// The entry is registered before the hook because the hook's handler carries a copy of its
// address. On destruction the hook, declared last, goes first, so the vector stops giving out the
// address before the entry is released.
IpxDriver::IpxDriver(NetworkDescription network) : network_(std::move(network)) {
    entry_ = FarEntry([this](NWRegisterBlock& regs, std::span<const uint16>) { call(regs); });
    FarPtr address = entry_.address();
    hook_ = InterruptHook(kMultiplexVector, [address](NWRegisterBlock& regs) {
        if (regs.ax != kInstallCheck) return false;
        setLow(regs.ax, kInstalled);
        regs.es = address.selector;
        regs.di = address.offset;
        return true;
    });
}

void IpxDriver::call(NWRegisterBlock& regs) {
    if (regs.bx == kGetLocalTarget) {
        localTarget(regs);
        return;
    }
    setLow(regs.ax, kNoSuchFunction);
}

// ES:SI the 12-byte address, ES:DI the 6-byte immediate address; CX the transport time in ticks.
// Every server is on a network the workstation reaches directly, so the immediate address is its node.
void IpxDriver::localTarget(NWRegisterBlock& regs) {
    const uint8_t* target = resolve(FarPtr{regs.si, regs.es}, requester::kIpxAddressSize, Access::read);
    uint8_t* immediate = resolve(FarPtr{regs.di, regs.es}, kImmediateSize, Access::write);
    // Both pointers are checked before anything is written, so a refused call changes AL alone.
    if (target == nullptr || immediate == nullptr) {
        setLow(regs.ax, kBadRequest);
        return;
    }
    requester::IpxAddress address;
    std::memcpy(address.bytes.data(), target, address.bytes.size());
    std::optional<uint16_t> ticks = network_.ticksTo(address);
    if (!ticks) {
        setLow(regs.ax, kNoPath);
        return;
    }
    std::memcpy(immediate, target + kNodeOffset, kImmediateSize);
    regs.cx = *ticks;
    setLow(regs.ax, kSuccess);
}

std::unique_ptr<IpxDriver> loadIpx(const NetworkDescription& network) {
    if (!network.loaded) return nullptr;
    return std::make_unique<IpxDriver>(network);
}

}  // namespace platform::ipx
