// Why the workstation is not whole, for a program to ask: DSPASS_STATION names no workstation
// directory, its state file cannot be used, or another program is using it. The machine answers on
// the multiplex interrupt (AX = kNoticeQuery; back: AL = FFh, BX the kind, CX the length and ES:DI the
// sentence, without its full stop). On a machine where nothing answers, AL stays and there is no notice.
#pragma once

#include <cstdint>
#include <string>

#include "platform/interrupts.h"
#include "platform/selectors.h"

namespace platform {

inline constexpr uint16_t kNoticeQuery = 0xD700;
inline constexpr uint8_t kNoticeAnswered = 0xFF;

enum class NoticeKind : uint16_t {
    none = 0,
    noStation = 1,     // DSPASS_STATION names a path that is no workstation directory: nothing is resident
    stateRefused = 2,  // the state file is not one the login may be read from: nothing is kept
    inUse = 3,         // another program holds the workstation: nothing is resident
};

struct WorkstationNotice {
    NoticeKind kind = NoticeKind::none;
    std::string text;
};

// Answers the query for as long as it lives; the notice may be filled in after it is hooked.
class NoticeService {
public:
    NoticeService();
    NoticeService(const NoticeService&) = delete;
    NoticeService& operator=(const NoticeService&) = delete;
    WorkstationNotice& notice() { return notice_; }

private:
    bool answer(NWRegisterBlock& regs);
    WorkstationNotice notice_;
    Mapping text_;
    InterruptHook hook_;
};

}  // namespace platform
