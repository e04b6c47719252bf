/*
 * Answers interrupts on kDosVector by looking AH up in a fixed table and handing the registers to
 * the matching service. Building a Dos fills its state first, then hooks the vector, then
 * publishes the state through runningDos. The services share that one state, whose destructor
 * closes the host files still open.
 */
#include "platform/dos/dos.h"

#include <unistd.h>

#include "platform/dos/country_records.h"

#include <array>

namespace platform::dos {
namespace {

constexpr std::array kServices = {
    DosServiceEntry{0x02, displayChar},
    DosServiceEntry{0x07, directInputNoEcho},
    DosServiceEntry{0x0B, inputStatus},
    DosServiceEntry{0x19, currentDrive},
    DosServiceEntry{0x2C, getTime},
    DosServiceEntry{0x30, getVersion},
    DosServiceEntry{0x38, countryInfo},
    DosServiceEntry{0x3D, openFile},
    DosServiceEntry{0x3E, closeFile},
    DosServiceEntry{0x3F, readFile},
    DosServiceEntry{0x40, writeHandle},
    DosServiceEntry{0x44, deviceControl},
    DosServiceEntry{0x47, currentDirectory},
    DosServiceEntry{0x4C, terminate},
    DosServiceEntry{0x62, getPsp},
    DosServiceEntry{0x65, extendedCountryInfo},
};

DosState* running = nullptr;

}  // namespace

DosState::~DosState() {
    for (int& fd : files) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

DosState* runningDos() { return running; }

Dos::Dos(const StationSettings& settings) : state_(std::make_unique<DosState>()) {
    state_->settings = settings;
    const CountryRecord* country = findCountry(settings.country);
    // A code page named in the profile wins; otherwise the country's usual one is taken, so
    // country 49 gives 850. An unknown country leaves it 0.
    state_->console.setCodePage(settings.codePage != 0 || country == nullptr ? settings.codePage : country->codePage);
    buildProcess(*state_);
    buildCountryTables(*state_);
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
    running = dos;
}

// The machine builds its successor before it lets this one go.
Dos::~Dos() {
    // A successor's constructor has by then put its own state in running, so the pointer is
    // cleared only while it is still this object's.
    if (running == state_.get()) running = nullptr;
}

}  // namespace platform::dos
