// NWLSETLOCALE: takes the DOS country settings into the locale record, one category or all.
#include "locale/locale_state.h"

#include <cstring>

#include "ds_locale.h"
#include "locale/locale_internal.h"

namespace dslocale {
namespace {

// The single record behind localeState(). A category's fields keep their values until a later
// NWLSETLOCALE call applies that category again, so after calls for single categories the record
// can mix settings taken at different times.
LocaleState state;
// NWLSETLOCALE returns a pointer into localeName here, so the next call rewrites the text a caller
// still holds.
LocaleTables tables;

void setCollateCategory() { NWGETCOLLATETABLE(tables.localeInfo, sizeof tables.localeInfo); }

// Returns the result of the upper-case call, which decides in applyCategory whether the remaining
// categories follow. The code page is stored before that result is known and stays even when the
// call fails.
int16 setCtypeCategory(const CountryInfoBuffer& info) {
    NWGETDBCSVECTOR(tables.dbcsVector, sizeof tables.dbcsVector);
    state.codePage = static_cast<int16>(info.codePage);
    return NWGETUPPERCASETABLE(tables.upperCaseTable);
}

// The thousands and decimal separators are the same fields setNumericCategory writes, so the
// category applied last decides them. Each copy takes the size of the destination field.
void setMonetaryCategory(const CountryInfoBuffer& info) {
    std::memcpy(state.currencySymbol, info.currencySymbol, sizeof state.currencySymbol);
    std::memcpy(state.thousandsSeparator, info.thousandsSeparator, sizeof state.thousandsSeparator);
    std::memcpy(state.decimalSeparator, info.decimalSeparator, sizeof state.decimalSeparator);
    state.currencyFormat = info.currencyFormat;
    state.currencyDigits = info.currencyDigits;
}

void setNumericCategory(const CountryInfoBuffer& info) {
    std::memcpy(state.thousandsSeparator, info.thousandsSeparator, sizeof state.thousandsSeparator);
    std::memcpy(state.decimalSeparator, info.decimalSeparator, sizeof state.decimalSeparator);
    std::memcpy(state.dataListSeparator, info.dataListSeparator, sizeof state.dataListSeparator);
}

void setTimeCategory(const CountryInfoBuffer& info) {
    state.dateFormat = static_cast<int16>(info.dateFormat);
    std::memcpy(state.dateSeparator, info.dateSeparator, sizeof state.dateSeparator);
    std::memcpy(state.timeSeparator, info.timeSeparator, sizeof state.timeSeparator);
    state.timeFormat = static_cast<int8>(info.timeFormat);
}

void applyCategory(int16 category, const CountryInfoBuffer& info) {
    switch (category) {
    case LC_ALL_CATEGORIES:
        setCollateCategory();
        // The remaining three categories depend on a zero result here; otherwise they keep their
        // former values.
        if (setCtypeCategory(info) == 0) {
            setMonetaryCategory(info);
            setNumericCategory(info);
            setTimeCategory(info);
        }
        break;
    case LC_COLLATE_CATEGORY: setCollateCategory(); break;
    case LC_CTYPE_CATEGORY: setCtypeCategory(info); break;
    case LC_MONETARY_CATEGORY: setMonetaryCategory(info); break;
    case LC_NUMERIC_CATEGORY: setNumericCategory(info); break;
    case LC_TIME_CATEGORY: setTimeCategory(info); break;
    default: break;  // the country code alone
    }
}

// Three decimal digits. Codes of 1000 and more keep their last three digits, so the name stays
// digits and fits its four bytes.
void writeLocaleName(int16 country) {
    // The cast to unsigned comes first so that a negative code cannot yield characters below '0'.
    // Country 49 gives 0, 4 and 9, hence "049".
    unsigned c = static_cast<uint16>(country) % 1000u;
    tables.localeName[0] = static_cast<char>('0' + c / 100);
    tables.localeName[1] = static_cast<char>('0' + c / 10 % 10);
    tables.localeName[2] = static_cast<char>('0' + c % 10);
    tables.localeName[3] = '\0';
}

}  // namespace

LocaleState& localeState() { return state; }
LocaleTables& localeTables() { return tables; }

#if DSPASS_TEST_SWITCHES
namespace testing {
// Assigning fresh objects restores the member defaults, such as code page 437, and zeroes the
// tables.
void resetLocaleTablesAndState() {
    state = LocaleState{};
    tables = LocaleTables{};
}
}  // namespace testing
#endif

}  // namespace dslocale

// A null locale is a query: DOS is asked, but the answer serves as a success check and the name
// comes from the stored country code. An empty string takes the DOS settings into the record. Any
// other text is refused with a null return.
extern "C" char* NWLSETLOCALE(int16 category, const char* locale) {
    using namespace dslocale;
    tables.dbcsVector[0] = 0;
    tables.dbcsVector[1] = 0;
    int16 result = 0;
    CountryInfoBuffer info{};
    if (locale == nullptr) {
        result = NWGETCOUNTRYINFO(&info);
    } else if (locale[0] != '\0') {
        result = -1;
    } else {
        result = NWGETCOUNTRYINFO(&info);
        if (result == 0) {
            // Stored before the category is looked at, so even an unknown category updates the
            // country.
            state.countryCode = static_cast<int16>(info.countryCode);
            applyCategory(category, info);
        }
    }
    // Written on every path, failures included, so localeName agrees with the stored country code.
    writeLocaleName(state.countryCode);
    return result < 0 ? nullptr : tables.localeName;
}
