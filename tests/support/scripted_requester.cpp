/*
 * Plays a resident requester by hooking the multiplex and DOS interrupts. A client learns the far
 * entry's address from the multiplex query and calls it; shell calls come through the DOS hook.
 * Both look up the test's answer in a map, and copy the incoming registers into a log before an
 * answer changes them.
 */
#include "support/scripted_requester.h"

namespace dstest {
namespace {

constexpr uint16 kVlmEntryQuery = 0x7A20;
constexpr uint8 kShellConnectionQuery = 0xDC;
constexpr uint16 kModuleRequester = 0x40;
constexpr uint16 kProbe = 1;

}  // namespace

ScriptedRequester::ScriptedRequester() : ScriptedRequester(Options{}) {}

ScriptedRequester::ScriptedRequester(Options options) : options_(options) {
    if (options_.vlm) {
        entry_ = platform::FarEntry([this](NWRegisterBlock& regs, std::span<const uint16> pushed) {
            // A call with too few pushed words counts as module or function 0 instead of reading
            // past the end.
            uint16 module = pushed.size() > 1 ? pushed[1] : 0;
            uint16 function = pushed.size() > 2 ? pushed[2] : 0;
            vlmCalls_.push_back(Call{module, function, regs});
            // A scripted answer comes first, so a test can also override the probe.
            if (auto it = vlm_.find({module, function}); it != vlm_.end()) {
                it->second(regs);
            } else if (module == kModuleRequester && function == kProbe) {
                regs.ax = options_.probeAnswers ? 0 : kUnscripted;
            } else {
                regs.ax = kUnscripted;
            }
        });
        FarPtr address = entry_.address();
        multiplex_ = platform::InterruptHook(platform::kMultiplexVector, [address](NWRegisterBlock& regs) {
            // Returning false passes on multiplex calls that are not this query.
            if (regs.ax != kVlmEntryQuery || regs.bx != 0) return false;
            regs.ax = 0;
            regs.es = address.selector;
            regs.bx = address.offset;
            return true;
        });
    }
    dos_ = platform::InterruptHook(platform::kDosVector, [this](NWRegisterBlock& regs) {
        uint8 ah = platform::high(regs.ax);
        // The full AX goes before AH alone: with answers for AX 0xE301 and AH 0xE3, a call with
        // 0xE301 gets the first and 0xE302 the second.
        if (auto it = shellByAx_.find(regs.ax); it != shellByAx_.end()) {
            shellCalls_.push_back(Call{0, regs.ax, regs});
            it->second(regs);
            return true;
        }
        if (auto it = shellByAh_.find(ah); it != shellByAh_.end()) {
            shellCalls_.push_back(Call{0, regs.ax, regs});
            it->second(regs);
            return true;
        }
        if (ah == kShellConnectionQuery && options_.shell) {
            shellCalls_.push_back(Call{0, regs.ax, regs});
            regs.cx = 0x3130;
            platform::setLow(regs.ax, 1);
            return true;
        }
        return false;
    });
}

void ScriptedRequester::answerVlm(uint16 module, uint16 function, Answer answer) {
    vlm_[{module, function}] = std::move(answer);
}

void ScriptedRequester::answerShell(uint8 ah, Answer answer) { shellByAh_[ah] = std::move(answer); }

void ScriptedRequester::answerShellExact(uint16 ax, Answer answer) { shellByAx_[ax] = std::move(answer); }

}  // namespace dstest
