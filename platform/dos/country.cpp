// Country information (38h), extended country information and the country tables (65h).
#include <algorithm>
#include <cstring>

#include "platform/dos/code_page_tables.h"
#include "platform/dos/country_records.h"
#include "platform/dos/dos.h"
#include "platform/selectors.h"

namespace platform::dos {
namespace {

constexpr uint8_t kExtendedInfo = 0x01;
constexpr uint8_t kUpperCaseTable = 0x02;
constexpr uint8_t kCollatingTable = 0x06;
constexpr uint16 kCurrent = 0xFFFF;
constexpr std::size_t kExtendedInfoSize = 3 + 4 + kCountryInfoSize;  // id, size, country, code page, record
constexpr std::size_t kTablePointerSize = 5;                          // id and a far pointer
constexpr unsigned kFirstVersionWithTables = 330;                     // DOS 3.30

// Fills all 34 bytes, so out must have room for the full record. Clearing them first is what
// leaves bytes 18-21 and the tail, 24-33, at zero.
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

// Stores the low byte first whatever the host's byte order: 850 (0352h) becomes 52h 03h.
void put16(uint8_t* out, uint16 value) {
    out[0] = low(value);
    out[1] = high(value);
}

// The code page in force: the profile's, or the country's usual one when the profile names none.
uint16 codePageInForce(const DosState& dos, const CountryRecord& r) {
    return dos.settings.codePage != 0 ? dos.settings.codePage : r.codePage;
}

// 6501h: the 38h record preceded by its id, size, country and code page, cut to the caller's CX.
void extendedInfo(DosState& dos, NWRegisterBlock& regs) {
    const CountryRecord* record = findCountry(dos.settings.country);
    // DX and BX may be FFFFh for the current country and code page; otherwise they must name the
    // configured ones, unlike function 38h, which looks up other countries too.
    if (record == nullptr || (regs.dx != kCurrent && regs.dx != record->country)) {
        fail(regs, kErrorFileNotFound);
        return;
    }
    uint16 codePage = codePageInForce(dos, *record);
    if (regs.bx != kCurrent && regs.bx != codePage) {
        fail(regs, kErrorFileNotFound);  // no other code page is prepared
        return;
    }
    // The shortest buffer accepted holds the id, the size and the country, 1 + 2 + 2 bytes.
    if (regs.cx < kTablePointerSize) {
        fail(regs, kErrorInvalidFunction);
        return;
    }
    // The full answer is 3 + 4 + 34 = 41 bytes. With CX = 10 the caller gets the seven header
    // bytes and the first three of the record, and only those ten have to be writable.
    std::size_t length = std::min<std::size_t>(regs.cx, kExtendedInfoSize);
    uint8_t* out = resolve(FarPtr{regs.di, regs.es}, length, Access::write);
    if (out == nullptr) {
        fail(regs, kErrorInvalidAddress);
        return;
    }
    // Built whole in a local buffer, because writeCountryInfo writes its 34 bytes whatever length
    // the caller gave.
    uint8_t info[kExtendedInfoSize] = {};
    info[0] = kExtendedInfo;
    // Counts what follows the size word, 41 - 3 = 38, and stays 38 when the answer is cut; CX
    // tells how much was written.
    put16(info + 1, static_cast<uint16>(kExtendedInfoSize - 3));
    put16(info + 3, record->country);
    put16(info + 5, codePage);
    writeCountryInfo(*record, info + 7);
    std::memcpy(out, info, length);
    regs.cx = static_cast<uint16>(length);
    succeed(regs);
}

// 6502h and 6506h: the far address of a table in DOS memory.
void tablePointer(DosState& dos, NWRegisterBlock& regs, uint8_t id, const Mapping& table) {
    // The mapping stays invalid when buildCountryTables found no tables or no such country, and
    // then there is no selector to hand out.
    if (!table.valid() || (regs.dx != kCurrent && regs.dx != dos.settings.country) ||
        (regs.bx != kCurrent && regs.bx != dos.settings.codePage)) {
        fail(regs, kErrorFileNotFound);
        return;
    }
    if (regs.cx < kTablePointerSize) {
        fail(regs, kErrorInvalidFunction);
        return;
    }
    uint8_t* out = resolve(FarPtr{regs.di, regs.es}, kTablePointerSize, Access::write);
    if (out == nullptr) {
        fail(regs, kErrorInvalidAddress);
        return;
    }
    out[0] = id;
    // Each table has a selector of its own and starts at its offset 0; the far pointer is stored
    // offset first, then selector.
    put16(out + 1, 0);
    put16(out + 3, table.selector());
    regs.cx = kTablePointerSize;
    succeed(regs);
}

}  // namespace

void countryInfo(DosState& dos, NWRegisterBlock& regs) {
    // AL = 0 asks for the configured country, FFh takes the number from BX, and another value is
    // the country itself: 49 fits in AL, while 351 does not and needs BX.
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

void extendedCountryInfo(DosState& dos, NWRegisterBlock& regs) {
    // Major times a hundred plus minor makes versions comparable: 3.30 gives 330 and passes, 3.20
    // gives 320 and is refused.
    if (dos.settings.dosMajor * 100u + dos.settings.dosMinor < kFirstVersionWithTables) {
        fail(regs, kErrorInvalidFunction);
        return;
    }
    switch (low(regs.ax)) {
    case kExtendedInfo: extendedInfo(dos, regs); return;
    case kUpperCaseTable: tablePointer(dos, regs, kUpperCaseTable, dos.countryTables.upperMapping); return;
    case kCollatingTable: tablePointer(dos, regs, kCollatingTable, dos.countryTables.collateMapping); return;
    default: fail(regs, kErrorInvalidFunction); return;
    }
}

// Returning early leaves both mappings as they were, invalid at start-up, which tablePointer
// reports as file not found.
void buildCountryTables(DosState& dos) {
    CountryTableMemory& m = dos.countryTables;
    const CodePageTables* tables = findCodePageTables(dos.settings.codePage);
    if (tables == nullptr || findCountry(dos.settings.country) == nullptr) return;
    // The length word does not count itself: 128 bytes of upper case are stored as 80h 00h, with
    // the data from offset 2.
    put16(m.upper.data(), sizeof tables->upper);
    std::memcpy(m.upper.data() + 2, tables->upper, sizeof tables->upper);
    put16(m.collate.data(), sizeof tables->collate);
    std::memcpy(m.collate.data() + 2, tables->collate, sizeof tables->collate);
    // The mappings cover the arrays inside DosState, length word included, so the state must stay
    // at its address while they are in use.
    m.upperMapping = Mapping(static_cast<const void*>(m.upper.data()), m.upper.size());
    m.collateMapping = Mapping(static_cast<const void*>(m.collate.data()), m.collate.size());
}

}  // namespace platform::dos
