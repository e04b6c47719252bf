#include "platform/dos/country_records.h"

#include <array>

namespace platform::dos {
namespace {

// The DOS conventions of each country with its usual code page, as the DOS manuals list them.
// Currency symbols are in the country's code page: 9Ch is the pound sign, 9Fh the florin sign in 850,
// E0h 80h... are Cyrillic letters in 866.
constexpr std::array kRecords = {
    CountryRecord{1, 437, 0, "$", ",", ".", "-", ":", 0x00, 2, 0x00, ","},
    CountryRecord{2, 863, 2, "$", " ", ",", "-", ":", 0x03, 2, 0x01, ";"},
    CountryRecord{7, 866, 1, "\xE0.", " ", ",", ".", ":", 0x03, 2, 0x01, ";"},
    CountryRecord{31, 850, 1, "\x9F", ".", ",", "-", ":", 0x02, 2, 0x01, ";"},
    CountryRecord{32, 850, 1, "BEF", ".", ",", "/", ":", 0x02, 2, 0x01, ";"},
    CountryRecord{33, 850, 1, "F", " ", ",", ".", ":", 0x03, 2, 0x01, ";"},
    CountryRecord{34, 850, 1, "Pts", ".", ",", "/", ":", 0x03, 0, 0x01, ";"},
    CountryRecord{39, 850, 1, "Lit.", ".", ",", "/", ".", 0x02, 0, 0x01, ";"},
    CountryRecord{41, 850, 1, "Fr.", "'", ".", ".", ",", 0x02, 2, 0x01, ";"},
    CountryRecord{44, 850, 1, "\x9C", ",", ".", "/", ":", 0x00, 2, 0x01, ","},
    CountryRecord{45, 865, 1, "kr", ".", ",", "-", ".", 0x02, 2, 0x01, ";"},
    CountryRecord{46, 850, 2, "Kr", " ", ",", "-", ".", 0x03, 2, 0x01, ";"},
    CountryRecord{47, 865, 1, "Kr", ".", ",", ".", ":", 0x02, 2, 0x01, ";"},
    CountryRecord{49, 850, 1, "DM", ".", ",", ".", ":", 0x03, 2, 0x01, ";"},
    CountryRecord{81, 932, 2, "\\", ",", ".", "-", ":", 0x00, 0, 0x01, ","},
    CountryRecord{82, 949, 2, "\\", ",", ".", ".", ":", 0x00, 0, 0x01, ","},
    CountryRecord{86, 936, 2, "\\", ",", ".", ".", ":", 0x00, 2, 0x01, ","},
    CountryRecord{88, 950, 2, "NT$", ",", ".", "/", ":", 0x00, 2, 0x01, ","},
    CountryRecord{351, 860, 1, "$", ".", ",", "-", ":", 0x04, 2, 0x01, ";"},
    CountryRecord{358, 850, 1, "mk", " ", ",", ".", ".", 0x03, 2, 0x01, ";"},
};

}  // namespace

std::span<const CountryRecord> countryRecords() { return kRecords; }

const CountryRecord* findCountry(uint16_t country) {
    for (const auto& r : kRecords)
        if (r.country == country) return &r;
    return nullptr;
}

}  // namespace platform::dos
