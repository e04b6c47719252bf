// Abbreviated and typeless names, and the round trip back through canonicalisation.
#include "directory/name_parts.h"
#include "names/names_fixture.h"

namespace names {
namespace {

// abbreviated is compared only when success was expected and returned; failing cases leave it
// empty.
struct Case {
    const char* name;
    int16 code;
    const char* abbreviated;  // on success
    const char* why;
};

// Each test builds a name context and compares short forms against it. In the flag values used
// here, bit 0x10 asks for abbreviation, 0x04 for typeless names and 0x02 for output in the local
// code page instead of Unicode.
class AbbreviatedNames : public NamesTest {
protected:
    // Runs the public call with the given flags; the context's own flags decide typelessness.
    void check(NWDSContextHandle h, uint32 flags, std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            // Room for the longest name and its terminator. The fill is not zero, so the call has
            // to write the terminator itself.
            std::vector<unicode> out(NWDS_MAX_DN_CHARS + 1, 0xAAAA);
            const int16 code = GETABBREVIATEDANDTYPELESSNAME(h, flags, Uni(c.name).p(), out.data());
            EXPECT_EQ(code, c.code) << c.why << ": «" << c.name << "»";
            if (c.code == 0 && code == 0) {
                EXPECT_EQ(ascii(out.data()), c.abbreviated) << c.why << ": «" << c.name << "»";
            }
        }
    }
};

// Levels are matched from the top down, and each context level left unmatched becomes one trailing
// dot. Against OU=Sales.O=Org, CN=Admin.O=Org shares one of two levels and gets one dot;
// CN=Admin.O=Other shares none and gets two. O=Org alone also gets two, because its only RDN is
// kept and so cannot count as shared.
TEST_F(AbbreviatedNames, RelativeToATypedNameContext) {
    check(context("OU=Sales.O=Org", 0x11), 0x11, {
        {"CN=Admin.OU=Sales.O=Org", 0, "CN=Admin", "shares the whole context"},
        {"CN=admin.ou=SALES.o=org", 0, "CN=admin", "matching ignores case"},
        {"CN=Admin.OU=Eng.O=Org", 0, "CN=Admin.OU=Eng.", "shares the top only"},
        {"CN=Admin.O=Org", 0, "CN=Admin.", "one level above the context"},
        {"CN=Admin.O=Other", 0, "CN=Admin.O=Other..", "shares nothing"},
        {"O=Org", 0, "O=Org..", "the leftmost RDN always stays"},
        {"OU=Sales.O=Org", 0, "OU=Sales.", "the name context itself"},
        {"CN=Admin.OU=Sales.OU=Sales.O=Org", 0, "CN=Admin.OU=Sales", "stops once the context is matched"},
        {"CN=Admin+OU=X.OU=Sales.O=Org", 0, "CN=Admin+OU=X", "multi-valued object RDN kept whole"},
        {"CN=Admin.L=Sales.O=Org", 0, "CN=Admin.L=Sales.", "same value under another type does not match"},
        {"CN=Admin.Sales.O=Org", 0, "CN=Admin", "a typeless RDN matches by value"},
        {"[Public]", 0, "[Public]", "special names are never changed"},
        {"CN=A..B", DSE_NAME_TEXT_EXPECTED, "", "parser code passed on"},
    });
}

// Matching here is stricter than SameCIString alone: the values must also be equally long. "Sales
// Dept" and "Sales_Dept" are both 10 characters and match, while the double space makes 11 and
// does not. "Sales " and " Sales" are both 6 and match once trimmed.
TEST_F(AbbreviatedNames, ValuesMatchAcrossBlanksAndUnderscores) {
    check(context("OU=Sales_Dept.O=Org", 0x11), 0x11, {
        {"CN=Admin.OU=Sales Dept.O=Org", 0, "CN=Admin", "underscore and space are alike"},
        {"CN=Admin.OU=Sales  Dept.O=Org", 0, "CN=Admin.OU=Sales  Dept.", "lengths must still agree"},
    });
    check(context("OU=Sales .O=Org", 0x11), 0x11, {
        {"CN=Admin.OU= Sales.O=Org", 0, "CN=Admin", "blanks at either end are left out"},
    });
}

// A type may go only if canonicalisation can restore it. In Admin.Eng. the dot removes the
// context's OU=Sales level, and Eng takes over that level's OU.
TEST_F(AbbreviatedNames, TypelessContextDropsRestorableTypes) {
    check(context("OU=Sales.O=Org", 0x15), 0x15, {
        {"CN=Admin.OU=Sales.O=Org", 0, "Admin", "object type dropped"},
        {"CN=Admin.OU=Eng.O=Org", 0, "Admin.Eng.", "the removed level's type comes back from the context"},
        {"CN=Admin.O=Other", 0, "Admin.Other..", "CN at the context's OU level is dropped too"},
        {"CN=Admin+OU=X.OU=Sales.O=Org", 0, "CN=Admin+OU=X", "multi-valued RDNs keep their types"},
        {"L=Admin.OU=Sales.O=Org", 0, "L=Admin", "not a default type"},
    });
}

// The root has no levels, so nothing is shared and no dots are added. Without a context to take
// types from, the default is CN for the leftmost RDN, O for the top and OU between, and a single
// RDN counts as the top. That is why OU=Sales keeps its type when it stands leftmost.
TEST_F(AbbreviatedNames, AgainstTheRoot) {
    const NWDSContextHandle typed = context("[Root]", 0x11);
    check(typed, 0x11, {{"CN=Admin.OU=Sales.O=Org", 0, "CN=Admin.OU=Sales.O=Org", "as it came"}});
    const NWDSContextHandle typeless = context("[Root]", 0x15);
    check(typeless, 0x15, {
        {"CN=Admin.OU=Sales.O=Org", 0, "Admin.Sales.Org", "every default type dropped"},
        {"OU=Sales.O=Org", 0, "OU=Sales.Org", "the leftmost of several is CN, not OU"},
        {"O=Org", 0, "Org", "a single RDN is the top"},
    });
    const NWDSContextHandle none = context("", 0x15);
    check(none, 0x15, {{"CN=Admin.O=Org", 0, "Admin.Org", "no name context counts as the root"}});
}

TEST_F(AbbreviatedNames, TypesRemovedWithoutAbbreviating) {
    const NWDSContextHandle h = context("OU=Sales.O=Org", 0x11);
    // With this flag alone the name keeps all its levels. Types are compared with the context's
    // from the top down: in CN=Admin.L=Eng.O=Org the O goes, L differs from OU and stays, and the
    // object's CN still goes.
    check(h, CTX_FLAG_TYPELESS, {
        {"CN=Admin.OU=Sales.O=Org", 0, "Admin.Sales.Org", "shared types and the object's type"},
        {"CN=Admin.OU=Eng.O=Org", 0, "Admin.Eng.Org", "types compared, values not"},
        {"CN=Admin.L=Eng.O=Org", 0, "Admin.L=Eng.Org", "a differing type stops the walk"},
        {"CN=A+L=B.OU=Sales.O=Org", 0, "CN=A+L=B.Sales.Org", "multi-valued RDNs keep their types"},
        {"[Root]", 0, "[Root]", "special name"},
    });
    const NWDSContextHandle root = context("[Root]", 0x11);
    check(root, CTX_FLAG_TYPELESS, {{"CN=Admin.OU=Sales.O=Org", 0, "Admin.Sales.Org", "root: default types"}});
}

// The same name goes through with no flags, then with 0x13, which both abbreviates and converts,
// so the output buffer holds chars and not Unicode.
TEST_F(AbbreviatedNames, FlagsChooseTheFormAndTheCodePage) {
    const NWDSContextHandle h = context("O=Org");
    check(h, 0x00, {{"CN=Admin.O=Org", 0, "CN=Admin.O=Org", "no flags: unchanged"}});
    char local[NWDS_MAX_DN_CHARS + 1];
    EXPECT_EQ(GETABBREVIATEDANDTYPELESSNAME(h, 0x13, Uni("CN=Admin.O=Org").p(), local), 0);
    EXPECT_STREQ(local, "CN=Admin");
    // Spelled out by character because the name holds one outside ASCII.
    const std::vector<unicode> umlaut = {'C', 'N', '=', 0xFC, '.', 'O', '=', 'O', 'r', 'g', 0};
    EXPECT_EQ(GETABBREVIATEDANDTYPELESSNAME(h, 0x13, umlaut.data(), local), 0);
    EXPECT_STREQ(local, "CN=\x81");  // into the code page
    // No context with handle 9 was created in this test.
    EXPECT_EQ(GETABBREVIATEDANDTYPELESSNAME(9, 0x13, Uni("CN=A.O=Org").p(), local), DSE_BAD_CONTEXT);
    EXPECT_EQ(GETABBREVIATEDANDTYPELESSNAME(h, 0x13, nullptr, local), DSE_NULL_POINTER);
}

TEST_F(AbbreviatedNames, ConversionCodeIsPassedOn) {
    loadStrictTables();
    const NWDSContextHandle h = context("O=Org");
    char local[NWDS_MAX_DN_CHARS + 1];
    // This character has no place in the code page. The name itself is well formed, so the failure
    // arises in the conversion, and its code must reach the caller unchanged.
    const std::vector<unicode> unmappable = {'C', 'N', '=', 0x4E00, 0};
    EXPECT_EQ(GETABBREVIATEDANDTYPELESSNAME(h, 0x13, unmappable.data(), local), RULE_NO_MAPPING);
}

TEST_F(AbbreviatedNames, LongResultsAreRefusedNotOverrun) {
    // A deep context the name does not share adds a dot per level; past the room it is refused.
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "OU=U.";  // 41 RDNs
    deep += "O=Org";
    const NWDSContextHandle h = context(deep, 0x11);
    // 3 + 210 + 8 makes 221 characters, which would fit, but the 41 dots for the unshared levels
    // bring it to 262, over the limit of 256.
    const std::string name = "CN=" + std::string(210, 'a') + ".O=Other";
    // One element more than the call may use; it must still hold the fill value after the refusal.
    std::vector<unicode> out(NWDS_MAX_DN_CHARS + 2, 0xAAAA);
    EXPECT_EQ(ABBREVIATEUNICODENAME(h, Uni(name).p(), out.data()), DSE_DN_TOO_LONG);
    EXPECT_EQ(out[NWDS_MAX_DN_CHARS + 1], 0xAAAA);
    // The exact limit: 204 a's give 3 + 204 + 8 = 215 characters, and 41 dots make 256.
    const std::string fits = "CN=" + std::string(256 - 3 - 8 - 41, 'a') + ".O=Other";
    const Result r = abbreviated(h, fits);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text.size(), 256u);
    // Special names are copied without change, but the limit holds for them too: this one has 257
    // characters.
    EXPECT_EQ(abbreviated(h, "[" + std::string(256, 'x')).code, DSE_DN_TOO_LONG);
}

// A name to abbreviate (a credential's, or a caller's) is not bound to 256 characters: 130 RDNs against
// a name context of 128 that it ends in leave the two it does not share.
TEST_F(AbbreviatedNames, NamesOfMoreThan128RdnsAreAbbreviated) {
    // n RDNs of one letter take 2n - 1 characters: 128 make 255, which a name context can hold,
    // and 130 make 259, more than a result may have. The limit therefore has to be applied to the
    // result and not to the input.
    auto rdns = [](int n) {
        std::string t = "a";
        for (int i = 1; i < n; ++i) t += ".a";
        return t;
    };
    const NWDSContextHandle h = context(rdns(128), 0x13);
    char out[NWDS_MAX_DN_CHARS + 1] = {};
    EXPECT_EQ(GETABBREVIATEDANDTYPELESSNAME(h, 0x13, Uni(rdns(130)).p(), out), 0);
    EXPECT_STREQ(out, "a.a");
}

TEST_F(AbbreviatedNames, NameWithMoreRdnsThanSixteenBitsCountIsRefused) {
    const NWDSContextHandle h = context("OU=Sales.O=Org", 0x11);
    std::string name = "CN=Admin.OU=Sales.O=Org";
    // 3 + 65536 RDNs, of which a 16-bit count would keep 3. The first three are exactly a name in
    // this context, so a wrapped count would return a plausible but wrong answer.
    for (int i = 0; i < 65536; ++i) name += ".X";
    EXPECT_EQ(abbreviated(h, name).code, DSE_DN_TOO_LONG) << "a count wrapped to 3 would make it CN=Admin";
}

TEST_F(AbbreviatedNames, SameCIStringCase) {
    struct Pair {
        const char* a;
        const char* b;
        int16 same;
        const char* why;
    };
    // Blanks and underscores are one class and are compared by runs: "Sales Dept" equals
    // "Sales___Dept", unlike in the name matching above, where lengths must agree too. The pair
    // without a run is tried both ways round, since either string may be the one that meets it.
    const Pair pairs[] = {
        {"Sales", "SALES", 1, "case folds"},
        {"Sales Dept", "Sales___Dept", 1, "runs of any length match"},
        {"  Sales", "Sales_", 1, "ends trimmed"},
        {"Sales Dept", "SalesDept", 0, "a run must meet a run"},
        {"SalesDept", "Sales Dept", 0, "and the other way round"},
        {"Sale", "Sales", 0, "one used up first"},
        {"", "  ", 1, "both empty after trimming"},
    };
    for (const Pair& p : pairs) {
        const Uni a(p.a);
        const Uni b(p.b);
        EXPECT_EQ(SameCIString(UNILEN(a.p()), a.p(), UNILEN(b.p()), b.p()), p.same) << p.why;
    }
}

// Takes 12 names through 5 contexts. Canonicalising the short form in the same context must give
// back the exact text, so a type or level dropped without a way to restore it shows up here. The
// names include an escaped dot, which must not split an RDN, and a repeated OU=A.
TEST_F(AbbreviatedNames, RoundTripThroughCanonicalisation) {
    const char* contexts[] = {"OU=Sales.O=Org", "O=Org", "OU=A.OU=B.L=C.O=Org", "[Root]", "c=US"};
    const char* names[] = {
        "CN=Admin.OU=Sales.O=Org", "CN=Admin.O=Org", "CN=Admin.O=Other", "O=Org", "OU=Sales.O=Org",
        "CN=x.OU=A.OU=B.L=C.O=Org", "CN=x.OU=B.L=C.O=Org", "CN=x.L=C.O=Org", "L=C.O=Org",
        "CN=A\\.B.OU=Sales.O=Org", "SA=Main St.S=Utah.c=US", "CN=y.OU=A.OU=A.OU=B.L=C.O=Org",
    };
    for (const char* ctx : contexts) {
        const NWDSContextHandle h = context(ctx);
        for (const char* name : names) {
            const Result a = abbreviated(h, name);
            // Stops the test, because without a valid short form there is nothing to feed back.
            ASSERT_EQ(a.code, 0) << name << " in " << ctx;
            const Result c = canonical(h, a.text);
            EXPECT_EQ(c.code, 0) << name << " in " << ctx << " via «" << a.text << "»";
            EXPECT_EQ(c.text, name) << ctx << " via «" << a.text << "»";
        }
    }
}

// The limit of the round trip. O=Org is shared, so one dot stands for OU=Sales and the
// multi-valued RDN ends up at that removed level. Abbreviating succeeds, but canonicalising the
// result reports an unknown type, so callers cannot count on every short form being reversible.
TEST_F(AbbreviatedNames, MultiValuedRdnAtADotLevelDoesNotComeBack) {
    const NWDSContextHandle h = context("OU=Sales.O=Org");
    const Result a = abbreviated(h, "CN=A.L=C+OU=B.O=Org");
    EXPECT_EQ(a.text, "CN=A.L=C+OU=B.");
    EXPECT_EQ(canonical(h, a.text).code, DSE_NAME_TYPE_UNKNOWN);
}

}  // namespace
}  // namespace names
