/*
 * Asks for the notice over the multiplex interrupt and copies its text out of far memory; kind and
 * length are set only after that copy succeeds, so every other outcome reads as none with empty
 * text.
 */
#include "command/workstation_notice.h"

#include <algorithm>
#include <span>

#include "runtime/interrupts.h"
#include "runtime/selectors.h"

namespace dspass {
namespace {

constexpr uint16_t kNoticeQuery = 0xD700;
constexpr uint8_t kAnswered = 0xFF;
constexpr uint16_t kLastKind = static_cast<uint16_t>(Notice::inUse);

}  // namespace

WorkstationNotice workstationNotice() {
    WorkstationNotice notice;
    NWRegisterBlock regs{};
    regs.ax = kNoticeQuery;
    platform::int2F(regs);
    if ((regs.ax & 0xFF) != kAnswered || regs.bx == 0 || regs.bx > kLastKind) return notice;
    // CX gives the length of the text; 600 would be cut to the 512 bytes there are.
    const std::size_t length = std::min<std::size_t>(regs.cx, notice.bytes.size());
    auto into = std::span(reinterpret_cast<uint8_t*>(notice.bytes.data()), length);
    if (!platform::readFar(FarPtr{regs.di, regs.es}, into)) return notice;
    notice.kind = static_cast<Notice>(regs.bx);
    notice.length = length;
    return notice;
}

}  // namespace dspass
