#include "platform/dos/dos.h"

#include <array>

namespace platform::dos {
namespace {

constexpr std::array kServices = {
    DosServiceEntry{0x02, displayChar},
    DosServiceEntry{0x07, directInputNoEcho},
    DosServiceEntry{0x30, getVersion},
    DosServiceEntry{0x38, countryInfo},
    DosServiceEntry{0x40, writeHandle},
    DosServiceEntry{0x4C, terminate},
};

}  // namespace

Dos::Dos(const StationSettings& settings) : state_(std::make_unique<DosState>()) {
    state_->settings = settings;
    DosState* dos = state_.get();
    hook_ = InterruptHook(kDosVector, [dos](NWRegisterBlock& regs) {
        for (const auto& entry : kServices) {
            if (entry.function == high(regs.ax)) {
                entry.service(*dos, regs);
                return true;
            }
        }
        fail(regs, kErrorInvalidFunction);
        return true;
    });
}

}  // namespace platform::dos
