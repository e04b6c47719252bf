// Interrupt vectors with handler chains, and far-call entries.
// A program hooking a vector goes in front of what was there; a handler that does not serve a
// request passes it down the chain, as a resident program jumps to the previous vector.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "dstypes.h"
#include "runtime/interrupts.h"

namespace platform {

// True when the handler served the request; false passes it to the next handler down.
using InterruptHandler = std::function<bool(NWRegisterBlock& regs)>;

// Handler of a far-call entry: the registers at the call and the words the caller pushed, in push order.
using FarEntryHandler = std::function<void(NWRegisterBlock& regs, std::span<const uint16> pushed)>;

// Keeps a handler hooked into a vector until destroyed.
class InterruptHook {
public:
    InterruptHook() = default;
    InterruptHook(uint8_t vector, InterruptHandler handler);
    ~InterruptHook();
    InterruptHook(InterruptHook&& other) noexcept;
    InterruptHook& operator=(InterruptHook&& other) noexcept;
    InterruptHook(const InterruptHook&) = delete;
    InterruptHook& operator=(const InterruptHook&) = delete;

private:
    void release();
    uint8_t vector_ = 0;
    uint32_t id_ = 0;
};

// Keeps a far-call entry registered until destroyed; address() is what a caller far-calls.
class FarEntry {
public:
    FarEntry() = default;
    explicit FarEntry(FarEntryHandler handler);
    ~FarEntry();
    FarEntry(FarEntry&& other) noexcept;
    FarEntry& operator=(FarEntry&& other) noexcept;
    FarEntry(const FarEntry&) = delete;
    FarEntry& operator=(const FarEntry&) = delete;

    FarPtr address() const { return address_; }

private:
    void release();
    FarPtr address_{0, 0};
};

// Carry flag plus AX: the one convention by which DOS services and the requester report.
inline void setCarry(NWRegisterBlock& r, bool on) {
    r.flags = static_cast<uint16>(on ? (r.flags | NW_CARRY_FLAG) : (r.flags & ~NW_CARRY_FLAG));
}
inline void fail(NWRegisterBlock& r, uint16 error) {
    r.ax = error;
    setCarry(r, true);
}
inline void succeed(NWRegisterBlock& r) { setCarry(r, false); }
inline uint8_t high(uint16 w) { return static_cast<uint8_t>(w >> 8); }
inline uint8_t low(uint16 w) { return static_cast<uint8_t>(w & 0xFF); }
inline void setHigh(uint16& w, uint8_t v) { w = static_cast<uint16>((w & 0x00FF) | (v << 8)); }
inline void setLow(uint16& w, uint8_t v) { w = static_cast<uint16>((w & 0xFF00) | v); }

}  // namespace platform
