#include "platform/dos/country_records.h"

#include <array>

namespace platform::dos {
namespace {

constexpr std::array kRecords = {
    CountryRecord{1, 437, 0, "$", ",", ".", "-", ":", 0x00, 2, 0x00, ","},
    CountryRecord{81, 932, 2, "\\", ",", ".", "-", ":", 0x00, 0, 0x01, ","},
    CountryRecord{82, 949, 2, "\\", ",", ".", ".", ":", 0x00, 0, 0x01, ","},
    CountryRecord{86, 936, 2, "\\", ",", ".", ".", ":", 0x00, 2, 0x01, ","},
    CountryRecord{88, 950, 2, "NT$", ",", ".", "/", ":", 0x00, 2, 0x01, ","},
};

}  // namespace

std::span<const CountryRecord> countryRecords() { return kRecords; }

const CountryRecord* findCountry(uint16_t country) {
    for (const auto& r : kRecords)
        if (r.country == country) return &r;
    return nullptr;
}

}  // namespace platform::dos
