// Country conventions, the locale state and the text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/requester/far_memory.h"
#include "ds_locale.h"
#include "locale/locale_fixture.h"
#include "locale/locale_state.h"
#include "platform/interrupts.h"
#include "support/case_names.h"

namespace {

using dstest::LocaleTest;

struct CountryCase {
    int country;
    int codePage;
    const char* currencyCode;
    char negativeSignPosition;
    const char* why;
};

class LocaleConventions : public LocaleTest, public ::testing::WithParamInterface<CountryCase> {};

TEST_P(LocaleConventions, ComeFromTheDosRecordAndTheCurrencyTable) {
    const CountryCase& c = GetParam();
    startDos(c.country, c.codePage);
    LCONV l;
    // The pattern makes any field the call leaves unset fail the comparisons below.
    std::memset(&l, 0x55, sizeof l);
    EXPECT_EQ(NWLLOCALECONV(&l), &l);
    // The unary plus hands the check a promoted copy of the value and not a reference to the
    // field.
    EXPECT_EQ(+l.country_id, c.country) << c.why;
    EXPECT_EQ(+l.code_page, c.codePage) << c.why;
    EXPECT_STREQ(l.int_curr_symbol, c.currencyCode) << c.why;
    EXPECT_EQ(l.n_sign_posn, c.negativeSignPosition) << c.why;
    EXPECT_EQ(l.p_sign_posn, 1);
    EXPECT_STREQ(l.positive_sign, "");
    EXPECT_STREQ(l.negative_sign, "-");
    EXPECT_STREQ(l.am, "am");
    EXPECT_STREQ(l.pm, "pm");
    // The string is the single byte 3, meaning digits in groups of three, and not the character 3.
    EXPECT_STREQ(l.grouping, "\x03");
}

INSTANTIATE_TEST_SUITE_P(Countries, LocaleConventions,
                         ::testing::Values(CountryCase{1, 437, "USD", 1, "the United States"},
                                           CountryCase{45, 865, "DKK", 4, "Denmark moves the sign"},
                                           CountryCase{47, 865, "NOK", 2, "Norway moves the sign"},
                                           CountryCase{31, 850, "NLG", 4, "the Netherlands"},
                                           CountryCase{7, 866, "???", 1, "a country without a currency code"},
                                           CountryCase{81, 932, "JPY", 1, "Japan"}),
                         dstest::NameByWhy{});

TEST_F(LocaleTest, UnitedStatesRecordInFull) {
    startDos(1, 437);
    LCONV l{};
    NWLLOCALECONV(&l);
    EXPECT_STREQ(l.decimal_point, ".");
    EXPECT_STREQ(l.thousands_sep, ",");
    EXPECT_STREQ(l.currency_symbol, "$");
    EXPECT_EQ(l.p_cs_precedes, 1);
    EXPECT_EQ(l.p_sep_by_space, 0);
    EXPECT_EQ(l.frac_digits, 2);
    EXPECT_EQ(+l.date_format, 0);
    EXPECT_STREQ(l.date_separator, "-");
    EXPECT_STREQ(l.data_list_separator, ",");
}

TEST_F(LocaleTest, CurrencySymbolInPlaceOfThePoint) {
    startDos(351, 860);
    LCONV l{};
    NWLLOCALECONV(&l);
    // For this country the currency symbol stands where the decimal point would, as in 12$50, so
    // the symbol doubles as the monetary point.
    EXPECT_STREQ(l.mon_decimal_point, l.currency_symbol);
    // The symbol is neither before nor after the amount, so the four placement flags mean nothing
    // and must all be zero; the OR is zero only if each of them is.
    EXPECT_EQ(l.p_cs_precedes | l.p_sep_by_space | l.n_cs_precedes | l.n_sep_by_space, 0);
    EXPECT_STREQ(l.int_curr_symbol, "PTE");
}

TEST_F(LocaleTest, UnknownCountryLeavesTheRecordAsItWas) {
    startDos(999, 437);  // DOS fails 38h and 65h for it
    LCONV l;
    std::memset(&l, 0x55, sizeof l);
    NWLLOCALECONV(&l);
    // The zeros come from the locale state that SetUp reset. The call copies that state even
    // though DOS gave no answer, since otherwise the 0x55 pattern would still be there.
    EXPECT_EQ(+l.country_id, 0);
    EXPECT_EQ(+l.code_page, 0);
    char* name = NWLSETLOCALE(0, "");  // a DOS error is no refusal: the name of the old country
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "000");
}

TEST_F(LocaleTest, OldDosTakesTheCodePageFromTheCountry) {
    startDos(81, 932, "3.20");
    CountryInfoBuffer info{};
    EXPECT_EQ(NWGETCOUNTRYINFO(&info), 0);
    EXPECT_EQ(+info.countryCode, 81);
    // DOS 3.20 has no function 65h to ask, so the code page follows from country 81 and is 897,
    // not the 932 of the profile.
    EXPECT_EQ(+info.codePage, 897);
    ASSERT_NE(NWLSETLOCALE(0, ""), nullptr);
    uint8 ranges[8];
    std::memset(ranges, 0xEE, sizeof ranges);
    NWGETDBCSVECTOR(ranges, sizeof ranges);
    // The lead bytes are given as pairs of first and last, 81 to 9F and E0 to FC, and a pair of
    // zeros ends the list.
    const uint8 expected[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
    EXPECT_EQ(std::memcmp(ranges, expected, sizeof expected), 0);
    uint8 collate[256];
    NWGETCOLLATETABLE(collate, sizeof collate);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(collate[i], i) << "identity before DOS 3.30";
}

TEST_F(LocaleTest, TooOldDosIsRefused) {
    startDos(1, 437, "2.00");
    CountryInfoBuffer info{};
    // A refused version gives -1 from one call and a null name from the other, unlike an unknown
    // country, for which NWLSETLOCALE still returns a name.
    EXPECT_EQ(NWGETCOUNTRYINFO(&info), -1);
    EXPECT_EQ(NWLSETLOCALE(0, ""), nullptr);
}

TEST_F(LocaleTest, CodePageLeftUnknownByDosComesFromTheCountry) {
    startDos(86, 936);
    // A DOS whose 6501h answer leaves the code page field alone.
    platform::InterruptHook hook(platform::kDosVector, [](NWRegisterBlock& r) {
        if (r.ax != 0x6501) return false;
        platform::succeed(r);
        return true;
    });
    CountryInfoBuffer info{};
    EXPECT_EQ(NWGETCOUNTRYINFO(&info), 0);
    EXPECT_EQ(+info.codePage, 936);
    EXPECT_EQ(+info.countryCode, 86);
}

struct NameCase {
    int country;
    int category;
    const char* locale;
    const char* name;  // null: refused
    bool dbcs;
    const char* why;
};

class LocaleNames : public LocaleTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LocaleNames, FollowTheCountryCode) {
    const NameCase& c = GetParam();
    // Country 81 runs with its double-byte code page and the other countries with 437.
    startDos(c.country, c.country == 81 ? 932 : 437);
    char* name = NWLSETLOCALE(static_cast<int16>(c.category), c.locale);
    if (c.name == nullptr) {
        EXPECT_EQ(name, nullptr) << c.why;
    } else {
        ASSERT_NE(name, nullptr) << c.why;
    }
    // This covers the case where a name came back, so a refusal that was expected does not compare
    // against a null string.
    if (name != nullptr) {
        EXPECT_STREQ(name, c.name) << c.why;
    }
    uint8 ranges[8] = {};
    NWGETDBCSVECTOR(ranges, sizeof ranges);  // by the country NWLSETLOCALE took
    EXPECT_EQ(ranges[0] != 0, c.dbcs) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, LocaleNames,
                         ::testing::Values(NameCase{7, 0, "", "007", false, "one digit padded"},
                                           NameCase{358, 0, "", "358", false, "three digits"},
                                           NameCase{1, 0, "C", nullptr, false, "only the empty name is taken"},
                                           NameCase{81, 3, "", "081", true, "the country code is taken for any category"},
                                           NameCase{81, 0, nullptr, "000", false, "a null name only queries"}),
                         dstest::NameByWhy{});

TEST_F(LocaleTest, MonetaryCategoryLeavesTheLeadBytesEmpty) {
    startDos(81, 932);
    NWLSETLOCALE(0, "");
    // The second call, for category 3, empties the lead-byte table that the full call had filled
    // but leaves the code page as it was.
    NWLSETLOCALE(3, "");
    EXPECT_EQ(dslocale::localeTables().dbcsVector[0], 0);
    EXPECT_EQ(dslocale::localeState().codePage, 932);  // from the first, full call
}

TEST_F(LocaleTest, UpperCaseTableFromDos) {
    startDos(1, 437);
    CountryInfoBuffer info{};
    // This call has to come first: it makes the DOS version known, and until then the upper-case
    // table covers ASCII alone, as the next test shows.
    NWGETCOUNTRYINFO(&info);
    uint8 upper[256];
    NWGETUPPERCASETABLE(upper);
    EXPECT_EQ(upper['a'], 'A');
    EXPECT_EQ(upper['{'], '{');
    EXPECT_EQ(upper[0x84], 0x8E);  // a umlaut
    EXPECT_EQ(upper[0xE1], 0xE1);  // sharp s has no single upper case
}

TEST_F(LocaleTest, UpperCaseTableBeforeTheVersionIsKnownIsAsciiOnly) {
    startDos(1, 437);
    uint8 upper[256];
    NWGETUPPERCASETABLE(upper);
    EXPECT_EQ(upper['z'], 'Z');
    // The same character 0x84 maps to 0x8E once the version is known; here it stays as it is.
    EXPECT_EQ(upper[0x84], 0x84);
}

struct NumberCase {
    bool isSigned;
    int value;
    uint16 radix;
    const char* text;
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, IsWrittenInTheRadix) {
    const NumberCase& c = GetParam();
    char text[20];
    // Filling the buffer with x proves that the conversion writes its own terminator.
    std::memset(text, 'x', sizeof text);
    // A minus sign belongs to radix 10 alone: -5 gives -5 there, while -1 in radix 16 is written
    // as its unsigned bits, ffff. A radix outside 2 to 36, such as 1 or 37, gives an empty string.
    char* r = c.isSigned ? NWITOA(static_cast<int16>(c.value), text, c.radix)
                         : NWUTOA(static_cast<uint16>(c.value), text, c.radix);
    EXPECT_EQ(r, text);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(NWSTRLEN(text), std::strlen(c.text));
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberText,
                         ::testing::Values(NumberCase{false, 255, 16, "ff"}, NumberCase{false, 0, 10, "0"},
                                           NumberCase{false, 5, 1, ""}, NumberCase{false, 5, 37, ""},
                                           NumberCase{false, 65535, 2, "1111111111111111"},
                                           NumberCase{false, 35, 36, "z"}, NumberCase{true, -5, 10, "-5"},
                                           NumberCase{true, -1, 16, "ffff"}, NumberCase{true, -32768, 10, "-32768"},
                                           NumberCase{true, 32767, 10, "32767"}),
                         [](const auto& info) {
                             const NumberCase& c = info.param;
                             // A minus sign is not allowed in a test name, so -5 in radix 10
                             // becomes SignedMinus5Radix10.
                             std::string value = c.value < 0 ? "Minus" + std::to_string(-c.value) : std::to_string(c.value);
                             return (c.isSigned ? "Signed" : "Unsigned") + value + "Radix" + std::to_string(c.radix);
                         });

TEST(NumberTextNull, NullTextIsReturned) { EXPECT_EQ(NWUTOA(1, nullptr, 10), nullptr); }

TEST_F(LocaleTest, UniIntdosWritesRegistersBackOnlyOnSuccess) {
    startDos(1, 437);
    NWUniRegisters r{};
    r.ax = 0x3000;
    NWUniIntdos(&r, nullptr);
    // AL holds the major version, 6 for the default 6.22 of startDos.
    EXPECT_EQ(r.ax & 0xFF, 6);
    EXPECT_EQ(r.carry, 0);
    r = NWUniRegisters{};
    r.ax = 0x3E00;
    r.bx = 19;  // no such handle
    // On failure the error code 6 is found in the return value alone. The block gets its carry set
    // but keeps AX at 0x3E00, so a caller cannot read the error from there.
    uint16 ax = NWUniIntdos(&r, nullptr);
    EXPECT_EQ(ax, 6);
    EXPECT_EQ(r.carry, 1);
    EXPECT_EQ(r.ax, 0x3E00);
}

}  // namespace
