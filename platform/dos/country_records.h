// DOS country records, as COUNTRY.SYS would supply them.
#pragma once

#include <cstdint>
#include <span>

namespace platform::dos {

struct CountryRecord {
    uint16_t country;
    uint16_t codePage;       // the country's usual code page
    uint16_t dateFormat;     // 0 month-day-year, 1 day-month-year, 2 year-month-day
    char currency[5];        // zero-terminated
    char thousands[2];
    char decimal[2];
    char dateSeparator[2];
    char timeSeparator[2];
    uint8_t currencyFormat;  // bit 0: symbol follows the value; bit 1: a space between; 4: replaces the point
    uint8_t currencyDigits;
    uint8_t timeFormat;      // bit 0: 24-hour clock
    char listSeparator[2];
};

std::span<const CountryRecord> countryRecords();

// The record for a country, or null when DOS does not know it.
const CountryRecord* findCountry(uint16_t country);

// Size of the record function 38h writes at DS:DX.
inline constexpr std::size_t kCountryInfoSize = 34;

}  // namespace platform::dos
