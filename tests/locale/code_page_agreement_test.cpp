// The built tables of every default country and code page against iconv and ICU, character by
// character. Tables of the large double-byte code pages cannot hold every mapping below 32 KiB; for
// them the single bytes and the base standard must be there and nothing may disagree.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <vector>

#include "ds_locale.h"
#include "locale/locale_fixture.h"
#include "platform/dos/dos_paths.h"
#include "tools/rule_tables/code_page_map.h"

namespace {

using dstest::LocaleTest;

struct Pair {
    int country;
    int codePage;
};

// Code page 850 comes up for four countries because the table files carry the country as well as
// the code page in their names, so each pair loads its own files.
const Pair kDefaultPairs[] = {{1, 437},   {2, 863},  {31, 850}, {33, 850}, {44, 850}, {45, 865}, {49, 850},
                              {7, 866},   {351, 860}, {81, 932}, {82, 949}, {86, 936}, {88, 950}};

class CodePageAgreement : public LocaleTest, public ::testing::WithParamInterface<Pair> {
protected:
    void SetUp() override {
        LocaleTest::SetUp();
        startDos(GetParam().country, GetParam().codePage);
        char c[8];
        // The country is padded to three digits for the file extension: the pair 1, 437 loads
        // 437_UNI.001, UNI_437.001, UNI_MON.001 and UNI_COL.001.
        std::snprintf(c, sizeof c, "%03d", GetParam().country);
        std::string p = std::to_string(GetParam().codePage);
        toUnicode_ = load(p + "_UNI." + c);
        fromUnicode_ = load("UNI_" + p + "." + c);
        mono_ = load(std::string("UNI_MON.") + c);
        collation_ = load(std::string("UNI_COL.") + c);
    }
    void TearDown() override {
        // A failed load is reported by EXPECT_EQ without ending the test, so a handle may still be
        // null here. Unloading comes before the base TearDown, which resets the locale state.
        for (void* h : {toUnicode_, fromUnicode_, mono_, collation_})
            if (h != nullptr) NWUNLOADRULETABLE(h);
        LocaleTest::TearDown();
    }
    void* load(const std::string& name) {
        std::string path = platform::dos::dosPathOf(dstest::nlsDirectory() / name);
        void* h = nullptr;
        EXPECT_EQ(NWLOADRULETABLE(path.c_str(), &h), 0) << path;
        return h;
    }
    void* toUnicode_ = nullptr;
    void* fromUnicode_ = nullptr;
    void* mono_ = nullptr;
    void* collation_ = nullptr;
};

TEST_P(CodePageAgreement, LocalToUnicodeAndBackAgreeWithIconv) {
    const int cp = GetParam().codePage;
    auto map = rule_tables::readCodePage(cp);
    ASSERT_TRUE(map);
    std::size_t missing = 0;
    for (auto [code, u] : map->toUnicode) {
        // Three zeroed bytes leave a terminator behind one-byte and two-byte codes alike: 0x41
        // becomes 41 00 00 and 0x8140 becomes 81 40 00.
        char text[3] = {};
        if (code < 0x100) text[0] = static_cast<char>(code);
        else {
            text[0] = static_cast<char>(code >> 8);
            text[1] = static_cast<char>(code & 0xFF);
        }
        unicode out[4] = {};
        uint16 len = 0;
        ASSERT_EQ(NWLOCALTOUNICODE(toUnicode_, out, 4, text, 0, &len), 0);
        // The length counts the terminator, so 2 means exactly one character came out.
        if (len == 2 && out[0] == u) continue;
        // One character that differs from iconv is a disagreement and fails at once. Another
        // length is taken as a missing entry, which is tolerated where priorityOf gives 2 or more;
        // a lower number marks a mapping the table has to hold.
        ASSERT_NE(len, 2) << std::hex << "local " << code << " gives " << out[0] << ", iconv " << u;
        ASSERT_GE(rule_tables::priorityOf(cp, code, u), 2) << std::hex << "local " << code << " missing";
        ++missing;
    }
    for (auto [u, code] : map->fromUnicode) {
        const unicode text[2] = {u, 0};
        char out[4] = {};
        uint16 len = 0;
        ASSERT_EQ(NWUNICODETOLOCAL(fromUnicode_, out, 4, text, 0, &len), 0);
        // One byte and its terminator give length 2. Otherwise the first two bytes are joined with
        // the first one high, so 81 40 becomes 0x8140, the form the map uses. The casts to uint8_t
        // keep bytes from 0x80 up from being sign-extended.
        uint16 got = len == 2 ? static_cast<uint8_t>(out[0])
                              : static_cast<uint16>(static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]));
        if (got == code) continue;
        // The substitute argument is 0, so a character without a mapping comes out as the default
        // character of the table, which has to be a question mark here.
        ASSERT_EQ(got, '?') << std::hex << "U+" << u << " gives " << got << ", iconv " << code;
        ASSERT_GE(rule_tables::priorityOf(cp, code, u), 2) << std::hex << "U+" << u << " missing";
        ++missing;
    }
    // The count covers both directions. A single-byte code page has no excuse for a gap, while for
    // a double-byte one the number is just recorded as a test property.
    if (!map->doubleByte) {
        EXPECT_EQ(missing, 0u);
    }
    RecordProperty("missing_extension_mappings", static_cast<int>(missing));
}

TEST_P(CodePageAgreement, MonocaseIsIcuSimpleUpperCase) {
    unicode text[2] = {0, 0};
    // Zero is left out because it ends the input string, and the surrogates because one of them
    // alone is no character.
    for (UChar32 c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        text[0] = static_cast<unicode>(c);
        unicode out[3] = {};
        uint16 len = 0;
        ASSERT_EQ(NWUNICODETOMONOCASE(mono_, out, 3, text, &len), 0);
        UChar32 upper = u_toupper(c);
        // A table entry is one 16-bit unit, so a character whose upper case lies above U+FFFF is
        // expected to come back unchanged.
        if (upper > 0xFFFF) upper = c;
        ASSERT_EQ(len, 2);
        ASSERT_EQ(out[0], upper) << std::hex << "U+" << c;
    }
}

TEST_P(CodePageAgreement, CollationWeightsFollowTheRootCollator) {
    auto map = rule_tables::readCodePage(GetParam().codePage);
    ASSERT_TRUE(map);
    std::vector<std::pair<unicode, unicode>> weighed;  // weight, character
    for (auto [code, u] : map->toUnicode) {
        const unicode text[2] = {u, 0};
        unicode out[3] = {};
        uint16 len = 0;
        ASSERT_EQ(NWUNICODETOCOLLATION(collation_, out, 3, text, 0, &len), 0);
        // Only the first weight of each character is kept. With the weight first in the pair, the
        // sort orders by weight and then by character value.
        weighed.emplace_back(out[0], u);
    }
    std::sort(weighed.begin(), weighed.end());
    UErrorCode status = U_ZERO_ERROR;
    UCollator* root = ucol_open("", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    unicode last = weighed.back().first;  // the default weight of what the table could not hold
    for (std::size_t i = 1; i < weighed.size(); ++i) {
        // Characters that share the highest weight are not compared, since that weight says
        // nothing about their real order. The sort has put them all at the end, so the loop can
        // stop at the first one.
        if (weighed[i].first == last) break;
        UChar a = weighed[i - 1].second, b = weighed[i].second;
        // Comparing neighbours is enough, because order and equality carry over along the sorted
        // list: equal weights must be equal for ICU too, and a rising weight must mean a strictly
        // later character.
        UCollationResult r = ucol_strcoll(root, &a, 1, &b, 1);
        int ca = a, cb = b;
        if (weighed[i - 1].first == weighed[i].first) {
            EXPECT_EQ(r, UCOL_EQUAL) << std::hex << ca << " " << cb;
        } else {
            EXPECT_EQ(r, UCOL_LESS) << std::hex << ca << " " << cb;
        }
    }
    ucol_close(root);
}

INSTANTIATE_TEST_SUITE_P(DefaultPairs, CodePageAgreement, ::testing::ValuesIn(kDefaultPairs),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, so the pair 1,
                             // 437 is named 1_437.
                             return std::to_string(info.param.country) + "_" + std::to_string(info.param.codePage);
                         });

}  // namespace
