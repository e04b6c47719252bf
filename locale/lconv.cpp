// LLOCALECONV and NWLLOCALECONV: the LCONV record rebuilt from the DOS country information.
#include <cstring>

#include "ds_locale.h"

namespace dslocale {
namespace {

// The one record LLOCALECONV fills and returns; a later call overwrites what an earlier pointer
// shows.
LCONV lconvInfo;

// International currency codes, and the negative-sign position some countries use.
struct CurrencyCode {
    int16 country;
    char code[4];
    char negativeSignPosition;
};
constexpr CurrencyCode kCurrencyCodes[] = {
    {1, "USD", 1},   {2, "CAD", 1},   {31, "NLG", 4},  {32, "BEF", 1},  {33, "FRF", 1},
    {34, "ESP", 1},  {39, "ITL", 1},  {41, "SFR", 1},  {44, "GBP", 1},  {45, "DKK", 4},
    {46, "SEK", 1},  {47, "NOK", 2},  {49, "DDM", 1},  {81, "JPY", 1},  {82, "KRW", 1},
    {86, "CNY", 1},  {88, "TWD", 1},  {351, "PTE", 1}, {358, "FIM", 4},
};
// Stands in for a country not in the list, so the lookup always has a record to return.
constexpr CurrencyCode kUnknownCurrency = {0, "???", 1};

const CurrencyCode& currencyCode(int16 country) {
    for (const auto& c : kCurrencyCodes)
        if (c.country == country) return c;
    return kUnknownCurrency;
}

// The low bit puts the symbol after the amount and the next bit adds a space, so 3 is both; 4 puts
// the symbol in place of the decimal point.
enum CurrencyFormat : uint8 { kBefore = 0, kAfter = 1, kBeforeSpace = 2, kAfterSpace = 3, kForPoint = 4 };

// Positive and negative amounts share one placement, as DOS gives a single format for both.
void setSignFlags(LCONV& l, char precedes, char space) {
    l.p_cs_precedes = precedes;
    l.p_sep_by_space = space;
    l.n_cs_precedes = precedes;
    l.n_sep_by_space = space;
}

// Copies a DOS text of n bytes into a member, always terminated.
template <std::size_t N>
void copyText(char (&member)[N], const char* text, std::size_t n) {
    // Reads at most n bytes and keeps one place for the terminator: with a member of 4 and n of 4,
    // no more than 3 are copied. The source therefore need not be terminated within n.
    std::size_t len = strnlen(text, n < N ? n : N - 1);
    std::memcpy(member, text, len);
    member[len] = '\0';
}

}  // namespace
}  // namespace dslocale

extern "C" {

// When DOS gives no country information the record is returned as it stands: zeros at first, else
// the values of the last successful call. The result is never null.
LCONV* LLOCALECONV(void) {
    using namespace dslocale;
    CountryInfoBuffer info{};
    if (NWGETCOUNTRYINFO(&info) != 0) return &lconvInfo;
    LCONV& l = lconvInfo;
    copyText(l.decimal_point, info.decimalSeparator, sizeof info.decimalSeparator);
    copyText(l.thousands_sep, info.thousandsSeparator, sizeof info.thousandsSeparator);
    copyText(l.currency_symbol, info.currencySymbol, sizeof info.currencySymbol);
    copyText(l.mon_decimal_point, info.decimalSeparator, sizeof info.decimalSeparator);
    copyText(l.mon_thousands_sep, info.thousandsSeparator, sizeof info.thousandsSeparator);
    // DOS reports one digit count, used for both the international and the local form.
    l.int_frac_digits = static_cast<char>(info.currencyDigits);
    l.frac_digits = static_cast<char>(info.currencyDigits);
    switch (info.currencyFormat) {
    case kBefore: setSignFlags(l, 1, 0); break;
    case kAfter: setSignFlags(l, 0, 0); break;
    case kBeforeSpace: setSignFlags(l, 1, 1); break;
    case kAfterSpace: setSignFlags(l, 0, 1); break;
    case kForPoint:
        setSignFlags(l, 0, 0);
        // Replaces the decimal separator copied above, so this must stay after that copy.
        copyText(l.mon_decimal_point, info.currencySymbol, sizeof info.currencySymbol);
        break;
    default: break;
    }
    l.p_sign_posn = 1;
    // Provisional; the currency list's value replaces it below.
    l.n_sign_posn = 1;
    copyText(l.positive_sign, "", 1);
    copyText(l.negative_sign, "-", 2);
    // Groups of three, with the zero meaning that the last size repeats. As a text it is one
    // character long, so copyText carries it whole.
    const char grouping[] = {3, 0};
    copyText(l.grouping, grouping, sizeof grouping);
    copyText(l.mon_grouping, grouping, sizeof grouping);
    l.code_page = static_cast<int16>(info.codePage);
    l.country_id = static_cast<int16>(info.countryCode);
    // The lookup reads country_id, which must be set first. Country 31 gives NLG and negative sign
    // position 4.
    const CurrencyCode& currency = currencyCode(l.country_id);
    copyText(l.int_curr_symbol, currency.code, sizeof currency.code);
    l.n_sign_posn = currency.negativeSignPosition;
    l.time_format = static_cast<char>(info.timeFormat);
    l.date_format = static_cast<int16>(info.dateFormat);
    copyText(l.data_list_separator, info.dataListSeparator, sizeof info.dataListSeparator);
    copyText(l.date_separator, info.dateSeparator, sizeof info.dateSeparator);
    copyText(l.time_separator, info.timeSeparator, sizeof info.timeSeparator);
    copyText(l.am, "am", 3);
    copyText(l.pm, "pm", 3);
    return &lconvInfo;
}

// Gives the caller a copy that later calls do not overwrite. out must not be the shared record
// itself, because memcpy does not allow overlap.
LCONV* NWLLOCALECONV(LCONV* out) {
    std::memcpy(out, LLOCALECONV(), sizeof *out);
    return out;
}

}  // extern "C"

#if DSPASS_TEST_SWITCHES
namespace dslocale::testing {
// Puts the record back to its state before the first call, so values from one test do not show in
// the next.
void resetLconv() { std::memset(&lconvInfo, 0, sizeof lconvInfo); }
}  // namespace dslocale::testing
#endif
