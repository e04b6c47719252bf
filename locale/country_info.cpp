// The country record and code page from DOS, the DBCS lead-byte ranges and the case and collating
// tables, each as the DOS version at hand can give them.
#include <cstring>

#include "client/requester/far_memory.h"
#include "ds_locale.h"
#include "locale/locale_internal.h"
#include "locale/locale_state.h"

uint16 DosMajorVersion = 0;
uint16 DosMinorVersion = 0;

namespace dslocale {
namespace {

constexpr unsigned kFirstVersion = 210;           // DOS 2.10: call 38h
constexpr unsigned kFirstVersionWithTables = 330; // DOS 3.30: call 65h
constexpr uint16 kUnknownCodePage = 0xFFFF;
constexpr std::size_t kRecordOffset = 7;
constexpr std::size_t kDosTableHalf = 128;
constexpr std::size_t kDosCollateSize = 256;

unsigned dosVersion() { return DosMajorVersion * 100u + DosMinorVersion; }

// Code pages that DOS before 3.30 cannot report, by country.
struct CountryCodePage {
    int16 country;
    int16 codePage;
};
constexpr CountryCodePage kOldDosCodePages[] = {{81, 897}, {82, 934}, {86, 936}, {88, 938}};
constexpr int16 kOldDosDefaultCodePage = 437;

int16 oldDosCodePage(int16 country) {
    for (const auto& c : kOldDosCodePages)
        if (c.country == country) return c.codePage;
    return kOldDosDefaultCodePage;
}

// Lead-byte ranges by country, as DOS's double-byte versions use them.
struct DbcsRanges {
    int16 country;
    uint8 ranges[6];  // pairs, ended by 0,0
};
constexpr DbcsRanges kDbcs[] = {
    {81, {0x81, 0x9F, 0xE0, 0xFC, 0, 0}},
    {82, {0xA1, 0xFE, 0, 0, 0, 0}},
    {86, {0xA1, 0xFF, 0, 0, 0, 0}},
    {88, {0x81, 0xFE, 0, 0, 0, 0}},
};

int16 fromCountry38(CountryInfoBuffer* info) {
    int16 country = 0;
    int16 rc = NWGetCountryInfo38(reinterpret_cast<uint8*>(info) + kRecordOffset, &country);
    if (rc != 0) return rc;
    info->countryCode = static_cast<uint16>(country);
    info->codePage = static_cast<uint16>(oldDosCodePage(country));
    return 0;
}

// The far pointer at bytes 1-4 of a 6502h/6506h answer, and the table's 16-bit length behind it.
bool dosTable(const uint8* answer, FarPtr& table, uint16& length) {
    table.offset = static_cast<uint16>(answer[1] | answer[2] << 8);
    table.selector = static_cast<uint16>(answer[3] | answer[4] << 8);
    uint8 size[2] = {};
    if (!nwreq::readFar(table, size)) return false;
    length = static_cast<uint16>(size[0] | size[1] << 8);
    table = nwreq::farOffset(table, 2);
    return true;
}

}  // namespace
}  // namespace dslocale

extern "C" {

int16 NWGETCOUNTRYINFO(CountryInfoBuffer* info) {
    NWGetDOSVersion(&DosMajorVersion, &DosMinorVersion);
    if (dslocale::dosVersion() < dslocale::kFirstVersion) return -1;
    if (dslocale::dosVersion() < dslocale::kFirstVersionWithTables) return dslocale::fromCountry38(info);
    info->codePage = dslocale::kUnknownCodePage;
    int16 rc = NWGetCountryInfo65(info);
    if (rc != 0) return rc;
    if (info->codePage == dslocale::kUnknownCodePage) return dslocale::fromCountry38(info);
    return 0;
}

int16 NWGETDBCSVECTOR(uint8* vector, int16) {
    int16 country = dslocale::localeState().countryCode;
    std::memset(vector, 0, 2);
    for (const auto& d : dslocale::kDbcs) {
        if (d.country == country) {
            std::memcpy(vector, d.ranges, sizeof d.ranges);
            break;
        }
    }
    return 0;
}

int16 NWGETCOLLATETABLE(uint8* table, uint16 size) {
    std::size_t copied = 0;
    if (dslocale::dosVersion() >= dslocale::kFirstVersionWithTables) {
        uint8 answer[5] = {};
        FarPtr far{};
        uint16 length = 0;
        if (NWGetMSDOSCollateTable(answer, 5) == 0 && dslocale::dosTable(answer, far, length)) {
            std::size_t want = size < dslocale::kDosCollateSize ? size : dslocale::kDosCollateSize;
            if (want > length) want = length;
            if (nwreq::readFar(far, std::span<uint8>(table, want))) copied = want;
        }
    }
    if (copied == 0) {
        for (std::size_t i = 0; i < size; ++i) table[i] = static_cast<uint8>(i);
    } else {
        // A DOS table shorter than asked leaves the rest in their own order.
        std::size_t limit = size < dslocale::kDosCollateSize ? size : dslocale::kDosCollateSize;
        for (std::size_t i = copied; i < limit; ++i) table[i] = static_cast<uint8>(i);
    }
    return 0;
}

int16 NWGETUPPERCASETABLE(uint8* table) {
    for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<uint8>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
    if (dslocale::dosVersion() < dslocale::kFirstVersionWithTables) return 0;
    uint8 answer[5] = {};
    FarPtr far{};
    uint16 length = 0;
    if (NWGetMSDOSUpperTable(answer) != 0 || !dslocale::dosTable(answer, far, length)) return 0;
    std::size_t want = length < dslocale::kDosTableHalf ? length : dslocale::kDosTableHalf;
    uint8 upper[dslocale::kDosTableHalf];
    if (nwreq::readFar(far, std::span<uint8>(upper, want))) std::memcpy(table + 128, upper, want);
    return 0;
}

}  // extern "C"
