// Unicode string operations: copies that respect their counts, searches, and the folded comparisons.
#include "names/names_fixture.h"

namespace names {
namespace {

class UnicodeStrings : public NamesTest {};

TEST_F(UnicodeStrings, LengthAndSizeCountCharactersAndBytes) {
    EXPECT_EQ(UNILEN(Uni("").p()), 0);
    EXPECT_EQ(UNISIZE(Uni("").p()), 2);
    EXPECT_EQ(UNILEN(Uni("[Root]").p()), 6);
    // Six characters and the terminator at two bytes each make 14, so UNISIZE counts the
    // terminator and UNILEN does not.
    EXPECT_EQ(UNISIZE(Uni("[Root]").p()), 14);
}

TEST_F(UnicodeStrings, CopyAndCatenateKeepTheTerminator) {
    Uni d("xxxxxxxxxxxx");
    EXPECT_EQ(UNICPY(d.p(), Uni("ab").p()), d.p());
    EXPECT_EQ(ascii(d.p()), "ab");
    EXPECT_EQ(UNICAT(d.p(), Uni("cd").p()), d.p());
    EXPECT_EQ(ascii(d.p()), "abcd");
    // "abcd" fills places 0 to 3 and its terminator place 4, so place 5 is the first that must
    // still hold the old filling.
    EXPECT_EQ(d.chars[5], 'x');  // nothing written past the terminator
}

TEST_F(UnicodeStrings, BoundedCopyTerminatesOnlyWhenTheSourceIsShorter) {
    struct Case {
        int16 n;
        std::vector<unicode> expect;  // the first five characters of the destination
        const char* why;
    };
    const Case cases[] = {
        {5, {'a', 'b', 'c', 0, 'x'}, "shorter than n: copied with its terminator"},
        {3, {'a', 'b', 'c', 'x', 'x'}, "exactly n: no terminator"},
        {2, {'a', 'b', 'x', 'x', 'x'}, "longer than n: cut, no terminator"},
        {0, {'x', 'x', 'x', 'x', 'x'}, "n of 0 writes nothing"},
    };
    for (const Case& c : cases) {
        // The filling of x makes every place the copy did not write visible, a missing terminator
        // included.
        Uni d("xxxxxx");
        EXPECT_EQ(UNINCPY(d.p(), Uni("abc").p(), c.n), d.p());
        EXPECT_EQ(std::vector<unicode>(d.chars.begin(), d.chars.begin() + 5), c.expect) << c.why;
    }
}

// n limits the characters taken from the source and does not count the terminator. With n of 2,
// "cd" goes to places 2 and 3 and the terminator to place 4, so the destination needs room for one
// more than n.
TEST_F(UnicodeStrings, BoundedCatenateAlwaysTerminates) {
    struct Case {
        int16 n;
        const char* expect;
        const char* why;
    };
    const Case cases[] = {
        {0, "ab", "n of 0 leaves the text as it was"},
        {2, "abcd", "cut at n"},
        {9, "abcde", "stops at the source's terminator"},
    };
    for (const Case& c : cases) {
        Uni d("abxxxxxxxx");
        // Ends the text after "ab" but leaves x behind it, so a missing terminator would show as
        // extra letters.
        d.chars[2] = 0;
        UNINCAT(d.p(), Uni("cde").p(), c.n);
        EXPECT_EQ(ascii(d.p()), c.expect) << c.why;
    }
}

TEST_F(UnicodeStrings, SearchesFindTheFirstMatchOrNull) {
    const Uni s("a.b+c");
    EXPECT_EQ(UNICHR(s.p(), '.'), s.p() + 1);
    EXPECT_EQ(UNICHR(s.p(), 'z'), nullptr);
    EXPECT_EQ(UNICHR(s.p(), 0), s.p() + 5);  // the terminator itself
    EXPECT_EQ(UNIPBRK(s.p(), Uni("+.").p()), s.p() + 1);
    EXPECT_EQ(UNIPBRK(s.p(), Uni("").p()), nullptr);
    EXPECT_EQ(UNIPBRK(s.p(), Uni("xyz").p()), nullptr);
}

TEST_F(UnicodeStrings, FoldedComparisons) {
    struct Case {
        const char* a;
        const char* b;
        int16 n;  // -1: UNIICMP
        int sign;
        const char* why;
    };
    const Case cases[] = {
        {"[Root]", "[ROOT]", -1, 0, "case folds away"},
        {"abc", "abd", -1, -1, "first difference decides"},
        {"abd", "ABC", -1, 1, "folded before subtracting"},
        {"ab", "abc", -1, -1, "the shorter one sorts first"},
        {"abc", "ab", -1, 1, "string 2's terminator is a difference too"},
        {"abcX", "ABCy", 3, 0, "differences after n do not count"},
        {"abc", "abd", 0, 0, "n of 0 compares nothing"},
        {"ab", "ab", 5, 0, "equal strings shorter than n"},
        {"a", "b", 1, -1, "the n-th position itself counts"},
    };
    for (const Case& c : cases) {
        const int16 r = c.n < 0 ? UNIICMP(Uni(c.a).p(), Uni(c.b).p()) : UNINICMP(Uni(c.a).p(), Uni(c.b).p(), c.n);
        // The comparisons return a difference of character codes, not just -1, 0 or 1, so only the
        // sign is checked.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.why << ": " << c.a << " / " << c.b;
    }
}

// The result is an int16, so codes 0x8000 or more apart compare the wrong way round. 0xF000 - 0x41
// is 0xEFBF, which reads as -4161, and the reverse gives 4161. The order is therefore not that of
// the code values across the whole range.
TEST_F(UnicodeStrings, DifferenceWrapsInSixteenBits) {
    std::vector<unicode> high = {0xF000, 0};
    std::vector<unicode> low = {0x0041, 0};
    EXPECT_LT(UNIICMP(high.data(), low.data()), 0);  // 0xF000 - 0x41 read as signed is negative
    EXPECT_GT(UNIICMP(low.data(), high.data()), 0);
}

TEST_F(UnicodeStrings, ACharacterFoldingToTwoStopsAtTheOtherTerminatorAndDiffers) {
    // U+00DF folds to two characters, which come back as 0 and must not run past the shorter string;
    // folded like a terminator, it still is none, so the strings differ and the longer one sorts last.
    // The built monocase table folds nothing to two characters; the test's own table does.
    loadStrictTables();
    std::vector<unicode> sharp = {'a', 0xDF, 'q', 0};
    std::vector<unicode> shortOne = {'A', 0};
    // The first characters both fold to A. At the second place U+00DF comes back as 0 and meets
    // the terminator of the other string, so subtraction alone would give 0 and call them equal.
    EXPECT_GT(UNIICMP(sharp.data(), shortOne.data()), 0);
    EXPECT_GT(UNINICMP(sharp.data(), shortOne.data(), 3), 0);
    EXPECT_LT(UNIICMP(shortOne.data(), sharp.data()), 0);
    // An n of 2 just reaches the place where they differ, while the n of 1 below stops before it.
    EXPECT_LT(UNINICMP(shortOne.data(), sharp.data(), 2), 0);
    EXPECT_EQ(UNINICMP(sharp.data(), shortOne.data(), 1), 0) << "the difference lies past n";
    // Here both sides give 0 at the second place without either string ending, so the comparison
    // has to go on to the q and the real terminators.
    EXPECT_EQ(UNIICMP(sharp.data(), sharp.data()), 0) << "the same string folds alike throughout";
}

TEST_F(UnicodeStrings, WithoutAMonocaseTableComparisonIsExact) {
    // unloadTables also clears tablesLoaded_, so TearDown does not free the tables a second time.
    // With no table to fold through, the codes are compared as they stand and a differs from A.
    unloadTables();
    EXPECT_NE(UNIICMP(Uni("abc").p(), Uni("ABC").p()), 0);
    EXPECT_EQ(UNIICMP(Uni("abc").p(), Uni("abc").p()), 0);
}

}  // namespace
}  // namespace names
