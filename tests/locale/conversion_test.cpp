// The four conversions over small tables built for each case.
#include <gtest/gtest.h>

#include <cstring>

#include "ds_locale.h"
#include "dscodes.h"
#include "locale/locale_fixture.h"
#include "support/case_names.h"

namespace {

using dstest::LocaleTest;
using rule_tables::Bytes;
using rule_tables::Entry;
using rule_tables::SubTableKind;

// The kinds differ in how a number is laid out as bytes. A kTwoBytes key has the lead byte in its
// high half, so 0x8140 matches the text 81 40, while a kToTwoBytes value is written low byte
// first, so 0x4081 produces the same 81 40.
constexpr SubTableKind kOneByte{1, 2, 0, 1, 2};
constexpr SubTableKind kTwoBytes{2, 2, 1, 2, 2};
constexpr SubTableKind kToOneByte{2, 1, 0, 2, 1};
constexpr SubTableKind kToTwoBytes{2, 2, 0, 2, 2};
constexpr SubTableKind kCharToChar{2, 2, 0, 2, 2};
constexpr SubTableKind kCharToTwo{2, 4, 0, 2, 4};

// Tables go through a real file and NWLOADRULETABLE, so the loader is exercised along with the
// conversion. The working directory is the scratch directory, which lets the plain name T.TAB be
// found.
class Conversions : public LocaleTest {
protected:
    void SetUp() override {
        LocaleTest::SetUp();
        startDos(1, 437);
        enter(scratch("tables"));
    }
    void TearDown() override {
        // The tables are unloaded while the station still runs; the base TearDown then resets the
        // state and deletes the directory that held T.TAB.
        for (void* h : handles_) NWUNLOADRULETABLE(h);
        LocaleTest::TearDown();
    }
    // Each call overwrites the same T.TAB, so a test may load several tables in turn. Their
    // handles gather in handles_ until TearDown, and a null handle is not kept.
    void* load(const std::vector<uint8_t>& file) {
        dstest::writeBytes("T.TAB", file);
        void* h = nullptr;
        EXPECT_EQ(NWLOADRULETABLE("T.TAB", &h), 0);
        if (h != nullptr) handles_.push_back(h);
        return h;
    }
    void* table(uint8_t kind, uint16 defaultCharacter, const std::vector<Bytes>& subs) {
        return load(dstest::ruleFile(kind, defaultCharacter, subs));
    }
    std::vector<void*> handles_;
};

std::vector<Bytes> subs(const SubTableKind& k, std::vector<Entry> e) { return rule_tables::encodeEntries(k, std::move(e)); }

// The order of the arguments matters, because a lookup tries the sub-tables in the order they have
// in the file.
std::vector<Bytes> join(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Conversions, EmptyInputAndNoRoom) {
    void* h = table(1, 0, subs(kOneByte, {{0x41, 0x41}}));
    // The nines show which elements a call has written.
    unicode out[4] = {9, 9, 9, 9};
    uint16 len = 7;
    EXPECT_EQ(NWLOCALTOUNICODE(h, out, 4, "", 0, &len), 0);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(out[0], 0);
    out[0] = 9;
    // Room for one element is taken up by the terminator, so the A is dropped. Running out of room
    // is not an error: the result is still 0, and the length tells how much was written.
    EXPECT_EQ(NWLOCALTOUNICODE(h, out, 1, "A", 0, &len), 0);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(out[0], 0);
    out[0] = 9;
    EXPECT_EQ(NWLOCALTOUNICODE(h, out, 0, "A", 0, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], 9);  // no room even for the terminator: nothing written
}

TEST_F(Conversions, SingleBytesAndSubstitutes) {
    void* h = table(1, 0, subs(kOneByte, {{0x41, 0x41}, {0x42, 0x42}}));
    unicode out[8];
    uint16 len = 0;
    EXPECT_EQ(NWLOCALTOUNICODE(h, out, 8, "AB", 0, &len), 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(out[1], 0x42);
    EXPECT_EQ(NWLOCALTOUNICODE(h, out, 8, "AxB", 0x3F, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(out[1], 0x3F);
    EXPECT_EQ(out[2], 0x42);
    // With neither a substitute nor a default character the conversion stops at the x. What came
    // before it stays and is terminated, so the length is 2: the A and the zero.
    EXPECT_EQ(NWLOCALTOUNICODE(h, out, 8, "AxB", 0, &len), RULE_NO_MAPPING);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(out[1], 0);
}

TEST_F(Conversions, DefaultCharacterStandsInForTheSubstitute) {
    void* h = table(1, 0xFFFD, subs(kOneByte, {{0x41, 0x41}}));
    unicode out[8];
    uint16 len = 0;
    // A substitute of 0 means none was given. The default character of the table is then tried
    // before the call would give up with RULE_NO_MAPPING.
    EXPECT_EQ(NWLOCALTOUNICODE(h, out, 8, "xA", 0, &len), 0);
    EXPECT_EQ(out[0], 0xFFFD);
}

TEST_F(Conversions, SubTableOrderDecidesDoubleBytes) {
    auto two = subs(kTwoBytes, {{0x8140, 0x3000}});
    auto one = subs(kOneByte, {{0x81, 0xFF61}, {0x40, 0x40}});
    const char text[] = "\x81\x40";
    unicode out[8];
    uint16 len = 0;
    // With the double-byte sub-table first, 81 40 is taken as one code and gives 0x3000 and the
    // zero, length 2. In the other order 0x81 already matches alone, 0x40 follows as a character
    // of its own, and the length is 3.
    EXPECT_EQ(NWLOCALTOUNICODE(table(1, 0, join(two, one)), out, 8, text, 0, &len), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(out[0], 0x3000);
    EXPECT_EQ(NWLOCALTOUNICODE(table(1, 0, join(one, two)), out, 8, text, 0, &len), 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(out[0], 0xFF61);
}

TEST_F(Conversions, LeadByteBeforeTheTerminatorIsNotPairedWithIt) {
    auto two = subs(kTwoBytes, {{0x8100, 0x3000}});  // a hostile entry whose trail is the terminator
    void* h = table(1, 0x3F, two);
    unicode out[8];
    uint16 len = 0;
    // Pairing 0x81 with the terminator would find 0x3000 and carry on past the end of the string.
    // The byte must count as unmapped instead, giving the default 0x3F and length 2.
    EXPECT_EQ(NWLOCALTOUNICODE(h, out, 8, "\x81", 0, &len), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(out[0], 0x3F);
}

TEST_F(Conversions, UnicodeToLocalBytes) {
    void* h = table(2, 0, join(subs(kToOneByte, {{0x41, 0x41}}), subs(kToTwoBytes, {{0x3000, 0x4081}})));
    const unicode text[] = {0x41, 0x3000, 0x42, 0};
    char out[8];
    uint16 len = 0;
    // The five bytes are 41, then 81 40, then 3F for the unmapped U+0042, then the zero.
    EXPECT_EQ(NWUNICODETOLOCAL(h, out, 8, text, 0x3F, &len), 0);
    EXPECT_EQ(len, 5);
    EXPECT_STREQ(out, "A\x81\x40?");
    // Without a substitute the call stops at U+0042, leaving three bytes and the zero.
    EXPECT_EQ(NWUNICODETOLOCAL(h, out, 8, text, 0, &len), RULE_NO_MAPPING);
    EXPECT_EQ(len, 4);
    const unicode wide[] = {0x3000, 0};
    EXPECT_EQ(NWUNICODETOLOCAL(h, out, 2, wide, 0, &len), 0);  // two bytes do not fit beside the zero
    EXPECT_EQ(len, 1);
    EXPECT_EQ(out[0], 0);
    // Three is the smallest room that takes a double-byte character and the terminator.
    EXPECT_EQ(NWUNICODETOLOCAL(h, out, 3, wide, 0, &len), 0);
    EXPECT_EQ(len, 3);
}

TEST_F(Conversions, ListEntryYieldsAZeroByteButATreeLeafOfZeroDoesNot) {
    const unicode text[] = {0x41, 0};
    char out[4];
    uint16 len = 0;
    // An entry in a list is either there or not, so a value of zero is a real mapping. A tree has
    // a leaf for every index, mapped or not, so there a zero leaf stands for no mapping and the
    // default character is used.
    Bytes list{2, 1, 0, 1, 1, 0, 0x41, 0, 0};  // one entry: U+0041 -> byte 0
    void* h = table(2, 0x3F, {list});
    EXPECT_EQ(NWUNICODETOLOCAL(h, out, 4, text, 0, &len), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(out[0], 0);
    Bytes tree{2, 1, 0, 2, 1, 8};  // a one-level tree over the low byte, every leaf zero
    // A level of 8 bits has 256 leaves, and each is one byte wide because the result is a single
    // byte.
    tree.resize(tree.size() + 256, 0);
    void* t = table(2, 0x3F, {tree});
    EXPECT_EQ(NWUNICODETOLOCAL(t, out, 4, text, 0, &len), 0);
    EXPECT_EQ(out[0], 0x3F);
}

TEST_F(Conversions, MonocaseCopiesWhatItCannotFold) {
    void* h = table(4, 0, subs(kCharToChar, {{0x61, 0x41}, {0xE9, 0xC9}}));
    const unicode text[] = {0x61, 0x7A, 0xE9, 0};
    unicode out[8];
    uint16 len = 0;
    // Monocasing takes no substitute argument. U+007A is not in the table and is copied, and the
    // call succeeds even though the default character is 0.
    EXPECT_EQ(NWUNICODETOMONOCASE(h, out, 8, text, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(out[1], 0x7A);
    EXPECT_EQ(out[2], 0xC9);
}

TEST_F(Conversions, CollationExpansionsAndPairs) {
    // U+00DF sorts as two weights; the pair "ch" as one.
    auto two = subs(kCharToTwo, {{0xDF, 0x00530053}});
    Bytes pair{1, 2, 0, 1, 1, 0, 'c', 0, 'h', 0, 0x99, 0};
    auto single = subs(kCharToChar, {{'c', 0x10}, {'h', 0x11}, {'s', 0x12}});
    // The pair has to come before the single characters, otherwise c would match alone and the h
    // after it would get its own weight.
    void* h = table(3, 0, join(join({pair}, two), single));
    const unicode text[] = {'c', 'h', 0xDF, 's', 'c', 0};
    unicode out[16];
    uint16 len = 0;
    // The input gives 99 for the pair, 53 53 for U+00DF, 12 for s and 10 for the last c, which
    // with the zero makes a length of 6.
    EXPECT_EQ(NWUNICODETOCOLLATION(h, out, 16, text, 0, &len), 0);
    ASSERT_EQ(len, 6);
    EXPECT_EQ(out[0], 0x99);
    EXPECT_EQ(out[1], 0x53);
    EXPECT_EQ(out[2], 0x53);
    EXPECT_EQ(out[3], 0x12);
    EXPECT_EQ(out[4], 0x10);  // a final c is no pair with the terminator
    const unicode sharp[] = {0xDF, 0};
    // Room for two elements cannot hold both weights and the terminator. An expansion is not
    // split, so nothing but the zero is written.
    EXPECT_EQ(NWUNICODETOCOLLATION(h, out, 2, sharp, 0, &len), 0);
    EXPECT_EQ(len, 1);
    const unicode unknown[] = {'z', 0};
    EXPECT_EQ(NWUNICODETOCOLLATION(h, out, 4, unknown, 0, &len), RULE_NO_MAPPING);
    EXPECT_EQ(NWUNICODETOCOLLATION(h, out, 4, unknown, 0x7777, &len), 0);
    EXPECT_EQ(out[0], 0x7777);
}

TEST_F(Conversions, WrongKindAndBadHandle) {
    void* h = table(1, 0, subs(kOneByte, {{0x41, 0x41}}));
    const unicode text[] = {0x41, 0};
    char out[4] = {9, 9, 9, 9};
    uint16 len = 5;
    // A table of kind 1 converts local text to Unicode and is refused for the other direction. The
    // length is set to 0 but the output buffer is left alone, without even a terminator.
    EXPECT_EQ(NWUNICODETOLOCAL(h, out, 4, text, 0, &len), RULE_TABLE_WRONG_KIND);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], 9);
    unicode u[4];
    EXPECT_EQ(NWUNICODETOMONOCASE(nullptr, u, 4, text, &len), RULE_TABLE_INVALID_HANDLE);
    // Beginning with the letters Rule is not enough for a block of memory to pass as a handle.
    uint8_t notATable[64] = "Rule";
    EXPECT_EQ(NWUNICODETOMONOCASE(notATable, u, 4, text, &len), RULE_TABLE_INVALID_HANDLE);
}

struct HostileCase {
    const char* why;
    Bytes sub;
};

class HostileSubTables : public Conversions, public ::testing::WithParamInterface<HostileCase> {};

// Each lies about where its data is; a lookup must never leave the body, and nothing yields.
TEST_P(HostileSubTables, NeverReadOutsideTheBody) {
    // Loading must succeed for these sub-tables too, since load expects 0; the bounds are
    // therefore checked during the lookup. The list case, for example, claims 0x7FFF entries with
    // a single byte behind the count.
    void* h = table(1, 0x3F, {GetParam().sub});
    unicode out[8];
    uint16 len = 0;
    // Nothing matches and no substitute is given, so the default 0x3F comes out and the call still
    // returns 0.
    EXPECT_EQ(NWLOCALTOUNICODE(h, out, 8, "\xFF\x41", 0, &len), 0) << GetParam().why;
    EXPECT_EQ(out[0], 0x3F) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSubTables,
    ::testing::Values(HostileCase{"list longer than the body", Bytes{1, 2, 0, 1, 0xFF, 0x7F, 0x41}},
                      HostileCase{"node offset past the body", Bytes{2, 2, 1, 2, 2, 8, 8, 0xFF, 0xFF, 0xFF, 0xFF}},
                      HostileCase{"seventeen levels", Bytes{2, 2, 1, 2, 17, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
                      HostileCase{"levels past the body", Bytes{1, 2, 0, 2, 8, 1}},
                      HostileCase{"no levels", Bytes{1, 2, 0, 2, 0, 0, 0}},
                      HostileCase{"sub-table cut after its header", Bytes{1, 2}}),
    dstest::NameByWhy{});

}  // namespace
