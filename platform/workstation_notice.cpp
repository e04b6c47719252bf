/*
 * Answers the multiplex query with the notice's kind and, if it has text, a read-only selector to
 * it.
 */
#include "platform/workstation_notice.h"

namespace platform {

NoticeService::NoticeService()
    : hook_(kMultiplexVector, [this](NWRegisterBlock& regs) { return answer(regs); }) {}

bool NoticeService::answer(NWRegisterBlock& regs) {
    if (regs.ax != kNoticeQuery) return false;
    setLow(regs.ax, kNoticeAnswered);
    regs.bx = static_cast<uint16>(notice_.kind);
    regs.cx = 0;
    regs.es = 0;
    regs.di = 0;
    if (notice_.kind == NoticeKind::none || notice_.text.empty()) return true;
    // Assigning releases the selector given out by the previous query, so a caller must copy the
    // text before asking again.
    text_ = Mapping(static_cast<const void*>(notice_.text.data()), notice_.text.size());
    if (!text_.valid()) return true;
    regs.cx = static_cast<uint16>(notice_.text.size());
    regs.es = text_.selector();
    return true;
}

}  // namespace platform
