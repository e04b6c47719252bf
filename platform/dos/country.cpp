// Country information (38h).
#include <cstring>

#include "platform/dos/country_records.h"
#include "platform/dos/dos.h"
#include "platform/selectors.h"

namespace platform::dos {
namespace {

void writeCountryInfo(const CountryRecord& r, uint8_t* out) {
    std::memset(out, 0, kCountryInfoSize);
    out[0] = static_cast<uint8_t>(r.dateFormat);
    out[1] = static_cast<uint8_t>(r.dateFormat >> 8);
    std::memcpy(out + 2, r.currency, 5);
    std::memcpy(out + 7, r.thousands, 2);
    std::memcpy(out + 9, r.decimal, 2);
    std::memcpy(out + 11, r.dateSeparator, 2);
    std::memcpy(out + 13, r.timeSeparator, 2);
    out[15] = r.currencyFormat;
    out[16] = r.currencyDigits;
    out[17] = r.timeFormat;
    // 18-21: the case-map routine's far address; 0:0, callers use the upper-case table instead.
    std::memcpy(out + 22, r.listSeparator, 2);
}

}  // namespace

void countryInfo(DosState& dos, NWRegisterBlock& regs) {
    uint16 wanted = low(regs.ax) == 0 ? dos.settings.country : low(regs.ax) == 0xFF ? regs.bx : low(regs.ax);
    if (regs.dx == 0xFFFF) {  // setting the country is not supported
        fail(regs, kErrorInvalidFunction);
        return;
    }
    const CountryRecord* record = findCountry(wanted);
    if (record == nullptr) {
        fail(regs, kErrorFileNotFound);
        return;
    }
    uint8_t* out = resolve(FarPtr{regs.dx, regs.ds}, kCountryInfoSize, Access::write);
    if (out == nullptr) {
        fail(regs, kErrorInvalidAddress);
        return;
    }
    writeCountryInfo(*record, out);
    regs.bx = record->country;
    regs.ax = record->country;
    succeed(regs);
}

}  // namespace platform::dos
