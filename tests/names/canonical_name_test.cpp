// Canonical names: completion against the name context, the dot conventions, default types.
#include "directory/name_parts.h"
#include "names/names_fixture.h"

namespace names {
namespace {

// Runs names through canonicalisation and checks the code and, on success, the text that comes
// back. The name context and the flags given to context() decide how a name is completed and
// typed, so the table tests fix one context and vary the name through check(). The later tests
// call CANONICALIZEUNICODENAME and GETCANONICALIZEDNAME directly for what a table can't show: room
// limits, bad arguments, local strings and the state of the conversion tables. A context must be
// made before the tables are unloaded, and after strict ones are loaded.
struct Case {
    const char* name;
    int16 code;
    const char* canonical;  // on success
    const char* why;
};

class CanonicalNames : public NamesTest {
protected:
    // The text is compared only when the row expects code 0, so the empty canonical in a failing
    // row is a filler and not an expected output. EXPECT lets the remaining rows run after a
    // mismatch. The rows share one handle, and types given to an untyped name context stay on it
    // for later rows.
    void check(NWDSContextHandle h, std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            const Result r = canonical(h, c.name);
            EXPECT_EQ(r.code, c.code) << c.why << ": «" << c.name << "»";
            if (c.code == 0) {
                EXPECT_EQ(r.text, c.canonical) << c.why << ": «" << c.name << "»";
            }
        }
    }
    static std::string repeat(const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    }
};

// Trailing dots count the context RDNs dropped from the left before the rest is appended. With
// OU=Sales.O=Org, "Bob.Eng." drops Sales and gives CN=Bob.OU=Eng.O=Org, "Bob.." drops both and
// leaves Bob as the top, and a third dot has nothing left to drop. A leading dot marks the name as
// complete, so nothing is appended.
TEST_F(CanonicalNames, AgainstATypedNameContext) {
    check(context("OU=Sales.O=Org"), {
        {"Bob", 0, "CN=Bob.OU=Sales.O=Org", "relative: the object gets CN"},
        {"CN=Bob", 0, "CN=Bob.OU=Sales.O=Org", "already typed"},
        {"Common Name=Bob", 0, "CN=Bob.OU=Sales.O=Org", "full type name abbreviated"},
        {"Bob.Eng", 0, "CN=Bob.OU=Eng.OU=Sales.O=Org", "inner RDNs become OU"},
        {"Bob.", 0, "OU=Bob.O=Org", "takes the level and type of the removed RDN"},
        {"Bob.Eng.", 0, "CN=Bob.OU=Eng.O=Org", "one level up"},
        {"Bob..", 0, "O=Bob", "two levels up"},
        {"Bob...", DSE_NAME_TOO_MANY_DOTS, "", "more dots than context RDNs"},
        {".", 0, "O=Org", "one dot: the parent container"},
        {"..", 0, "[Root]", "two dots: the root"},
        {"...", DSE_NAME_TOO_MANY_DOTS, "", "above the root"},
        {".CN=Bob.O=Other", 0, "CN=Bob.O=Other", "complete and typed: unchanged"},
        {".Bob.Eng.Org", 0, "CN=Bob.OU=Eng.O=Org", "complete: types from the aligned context"},
        {".Bob", 0, "O=Bob", "complete, one RDN: the top"},
        {".Bob.", DSE_NAME_DOTS_BOTH_ENDS, "", "leading and trailing dots"},
        {"", 0, "OU=Sales.O=Org", "empty: the name context itself"},
        {"[Public]", 0, "[Public]", "special names are never changed"},
        {"C=USA", DSE_NAME_COUNTRY_TOO_LONG, "", "country longer than two"},
        {"Bob.C=USA", DSE_NAME_COUNTRY_TOO_LONG, "", "country anywhere in the name"},
        {"c=us", 0, "c=us.OU=Sales.O=Org", "a two-letter country passes"},
        {"CN=A\\.B", 0, "CN=A\\.B.OU=Sales.O=Org", "escaped dot is no delimiter"},
        {"A\\.", 0, "CN=A\\..OU=Sales.O=Org", "an escaped dot at the end is no trailing dot"},
        {"Bob+Ann", DSE_NAME_TYPE_UNKNOWN, "", "default typing cannot type the second AVA"},
        {"CN=Bob+Ann", DSE_NAME_TYPELESS_AFTER_TYPED, "", "parser code passed on"},
        {"Bob+CN=Ann", DSE_NAME_TYPED_AFTER_TYPELESS, "", "parser code passed on"},
        {"CN=Bob=X", DSE_NAME_RDN_DELIMITER, "", "parser code passed on"},
        {"Bob..Eng", DSE_NAME_TEXT_EXPECTED, "", "an empty RDN inside"},
        {".CN=A+L=B.O=Org", DSE_NAME_TYPE_UNKNOWN, "", "name RDN has more AVAs than the context's"},
    });
}

// The root counts as one RDN for the dots, so "." is accepted and ".." is one too many. It adds
// nothing to a name, which is why "Bob.Org" comes out complete with or without a dot at one end.
TEST_F(CanonicalNames, AgainstTheRoot) {
    check(context("[Root]"), {
        {"Bob", 0, "O=Bob", "a single RDN is the top"},
        {"Bob.Org", 0, "CN=Bob.O=Org", "complete whatever it looks like"},
        {"Bob.Sales.Org", 0, "CN=Bob.OU=Sales.O=Org", "default types by level"},
        {".Bob.Org", 0, "CN=Bob.O=Org", "leading dot ignored"},
        {"Bob.Org.", 0, "CN=Bob.O=Org", "trailing dot ignored"},
        {".Bob.Org.", DSE_NAME_DOTS_BOTH_ENDS, "", "both still refused"},
        {".", 0, "[Root]", "one dot: the root itself"},
        {"..", DSE_NAME_TOO_MANY_DOTS, "", "above the root"},
        {"", 0, "[Root]", "empty: the name context"},
    });
}

// The typeless flag is added to the defaults, so completion still happens. "Bob+Ann" shows the
// difference: typing refuses it under the default flags, while here it is only appended to.
TEST_F(CanonicalNames, TypelessContextsAddNoTypes) {
    check(context("OU=Sales.O=Org", CTX_FLAGS_DEFAULT | CTX_FLAG_TYPELESS), {
        {"Bob", 0, "Bob.OU=Sales.O=Org", "appended, not typed"},
        {"Bob.", 0, "Bob.O=Org", "level taken, type not"},
        {".Bob.Eng.Org", 0, "Bob.Eng.Org", "complete: as given"},
        {"CN=Bob", 0, "CN=Bob.OU=Sales.O=Org", "a given type stays"},
        {"Bob+Ann", 0, "Bob+Ann.OU=Sales.O=Org", "no typing, so no -317"},
    });
}

// Completing a name works on the context's own nodes and not on a copy, so this looks at them
// after the call.
TEST_F(CanonicalNames, UntypedNameContextGetsTypedAndKeepsTheTypes) {
    const NWDSContextHandle h = context("Sales.Org");
    check(h, {{"Bob", 0, "CN=Bob.OU=Sales.O=Org", "appended context RDNs typed too"}});
    RdnList list{};
    // Fatal on failure, because the next lines follow list.first.
    ASSERT_EQ(contextNameList(h, &list), 0);
    EXPECT_EQ(list.first->type, organizationalUnitNameAbbrev);  // typing stays on the context's nodes
    EXPECT_EQ(list.first->nextRdn->type, organizationNameAbbrev);
    EXPECT_EQ(list.first->nextRdn->nextRdn, nullptr);  // the append was undone
}

// An empty name context has no RDN at all, unlike [Root], which has one. So "." already fails
// here, while against the root it succeeds.
TEST_F(CanonicalNames, WithoutANameContextNamesAreComplete) {
    const NWDSContextHandle h = context("");
    check(h, {
        {"Bob.Org", 0, "CN=Bob.O=Org", "no name context counts as the root"},
        {"", 0, "", "empty name: the empty name context"},
        {".", DSE_NAME_TOO_MANY_DOTS, "", "no RDN to go up from"},
    });
}

TEST_F(CanonicalNames, LengthLimitIsExact) {
    const NWDSContextHandle h = context("O=Org");
    // "CN=" + value + ".O=Org": 9 characters around the value.
    const std::string fits(256 - 9, 'v');
    // 247 characters of value plus 9 make exactly 256, the longest result allowed; the terminator
    // is not counted.
    const Result ok = canonical(h, "CN=" + fits);
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(ok.text.size(), 256u);
    // One more character makes 257.
    EXPECT_EQ(canonical(h, "CN=" + fits + "v").code, DSE_DN_TOO_LONG);
    // Typeless RDNs write no "=": the same 256 characters still fit.
    const NWDSContextHandle typeless = context("Org", CTX_FLAGS_DEFAULT | CTX_FLAG_TYPELESS);
    // Only ".Org" is added here, 4 characters, so 252 + 4 = 256.
    const Result t = canonical(typeless, std::string(256 - 4, 'w'));
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.text.size(), 256u);
    // 253 + 4 = 257, one past the limit.
    EXPECT_EQ(canonical(typeless, std::string(256 - 3, 'w')).code, DSE_DN_TOO_LONG);
    // Long names of many short RDNs, and names that shrink by abbreviation.
    EXPECT_EQ(canonical(h, repeat("a.", 200) + "a").code, DSE_DN_TOO_LONG);
    // Each long RDN is 27 characters with its dot, so the input is 9 * 27 + 4 = 247. Written as
    // "OU=x." it shrinks to 5, and the result is 45 + 4 + 6 = 55 characters.
    EXPECT_EQ(canonical(h, repeat("Organizational Unit Name=x.", 9) + "CN=y").code, 0);
}

TEST_F(CanonicalNames, SpecialNamesLongerThanTheRoomAreRefused) {
    const NWDSContextHandle h = context("O=Org");
    // Built by appending: GCC 12 at -O3 reads "literal" + string&& as an overlapping copy (-Wrestrict).
    const auto special = [](std::size_t n) { return std::string("[").append(n, 'p'); };
    // The bracket counts too: 1 + 255 = 256 characters fit, and 1 + 256 = 257 on the next line do
    // not. No context is appended to a special name, so its own length decides.
    EXPECT_EQ(canonical(h, special(255)).code, 0);
    EXPECT_EQ(canonical(h, special(256)).code, DSE_DN_TOO_LONG);
}

// The room is NWDS_MAX_DN_CHARS characters and a terminator. The vector has one element more,
// filled with a marker that must survive.
TEST_F(CanonicalNames, NeverWritesPastTheRoom) {
    const NWDSContextHandle h = context("OU=Sales.O=Org");
    // Completion adds "CN=" and ".OU=Sales.O=Org", 18 characters. So 200 gives 218 and fits, while
    // the other lengths end beyond 256 and take the refusing path.
    for (int length : {200, 256, 257, 400}) {
        std::vector<unicode> out(NWDS_MAX_DN_CHARS + 2, 0xAAAA);
        // The code is ignored on purpose, since only the marker matters here. The temporary Uni
        // lives until the call has returned.
        CANONICALIZEUNICODENAME(h, Uni(std::string(length, 'n')).p(), out.data());
        EXPECT_EQ(out[NWDS_MAX_DN_CHARS + 1], 0xAAAA) << length;
    }
}

// Each call has just one wrong argument, so the expected code can't depend on which check runs
// first. Handle 7 is a slot where no context was opened.
TEST_F(CanonicalNames, BadArgumentsAndHandles) {
    unicode out[NWDS_MAX_DN_CHARS + 1];
    const NWDSContextHandle h = context("O=Org");
    EXPECT_EQ(CANONICALIZEUNICODENAME(h, nullptr, out), DSE_NULL_POINTER);
    EXPECT_EQ(GETCANONICALIZEDNAME(h, nullptr, out), DSE_NULL_POINTER);
    EXPECT_EQ(CANONICALIZEUNICODENAME(7, Uni("Bob").p(), out), DSE_BAD_CONTEXT);
    EXPECT_EQ(GETCANONICALIZEDNAME(7, Uni("Bob").p(), out), DSE_BAD_CONTEXT);
}

TEST_F(CanonicalNames, PublicCallConvertsLocalNamesAndFollowsTheFlags) {
    // The local field must agree with the flags: the rows with bit 0x02 pass char text, the others
    // Unicode. The rows with bit 0x10 are completed, those without it are not.
    struct FlagCase {
        uint32 flags;
        bool local;
        const char* name;
        int16 code;
        const char* canonical;
        const char* why;
    };
    const FlagCase cases[] = {
        {0x13, true, "CN=Admin", 0, "CN=Admin.O=Org", "the command's path: local, completed"},
        {0x11, false, "Admin", 0, "CN=Admin.O=Org", "Unicode in, completed"},
        {0x03, true, "Admin", 0, "Admin", "no canonicalisation: converted only"},
        {0x01, false, "Admin", 0, "Admin", "no canonicalisation: unchanged"},
        {0x13, true, "Ad\x81min", 0, "CN=Ad\xfcmin.O=Org", "a byte of the code page converted"},
        {0x13, true, "Bob...", DSE_NAME_TOO_MANY_DOTS, "", "canonicalisation code passed on"},
    };
    for (const FlagCase& c : cases) {
        const NWDSContextHandle h = context("O=Org", c.flags);
        std::vector<unicode> out(NWDS_MAX_DN_CHARS + 1);
        const Uni uni(c.name);
        // The call takes an untyped pointer and learns the character width from the context's
        // flags alone. The Uni is a named variable because this pointer may refer to its text
        // during the call.
        const void* name = c.local ? static_cast<const void*>(c.name) : uni.p();
        EXPECT_EQ(GETCANONICALIZEDNAME(h, name, out.data()), c.code) << c.why;
        if (c.code == 0) {
            EXPECT_EQ(ascii(out.data()), c.canonical) << c.why;
        }
    }
}

// A local name is converted whole or refused: one cut to the conversion's room would be completed as
// if it were the caller's name.
TEST_F(CanonicalNames, LocalNameLongerThanTheConversionRoomIsRefused) {
    // The canonical field holds a length, not a text; the expected text is derived from the name
    // in the loop.
    struct LongCase {
        std::string name;
        int16 code;
        std::size_t canonical;  // characters, on success
        const char* why;
    };
    const LongCase cases[] = {
        {".CN=" + std::string(300, 'a') + ".O=Other", DSE_DN_TOO_LONG, 0, "312 bytes: cut, it would lose .O=Other"},
        {".CN=" + std::string(253, 'a'), 0, 256, "257 bytes, the room: a leading dot drops back to 256"},
        {".CN=" + std::string(254, 'a'), DSE_DN_TOO_LONG, 0, "258 bytes: one past the room"},
    };
    const NWDSContextHandle h = context("O=Org", 0x13);
    for (const LongCase& c : cases) {
        std::vector<unicode> out(NWDS_MAX_DN_CHARS + 1, 0xAAAA);
        EXPECT_EQ(GETCANONICALIZEDNAME(h, c.name.c_str(), out.data()), c.code) << c.why;
        if (c.code == 0) {
            // The name is complete and already typed, so only its leading dot goes: 4 + 253 = 257
            // bytes in, 256 characters out.
            EXPECT_EQ(ascii(out.data()), c.name.substr(1)) << c.why;
            EXPECT_EQ(ascii(out.data()).size(), c.canonical) << c.why;
        }
    }
}

// The strict tables have no mapping for byte 0xFF. The converter's own code must reach the caller,
// not a directory code put in its place.
TEST_F(CanonicalNames, ConversionCodeIsPassedOn) {
    loadStrictTables();
    const NWDSContextHandle h = context("O=Org", 0x13);
    unicode out[NWDS_MAX_DN_CHARS + 1];
    EXPECT_EQ(GETCANONICALIZEDNAME(h, "Ad\xffmin", out), RULE_NO_MAPPING);
}

TEST_F(CanonicalNames, PassedThroughNamesMustFitTheRoom) {
    // Uncanonicalised names reach the caller as they are: a name of 257 characters does not fit.
    for (uint32 flags : {0x03u, 0x01u}) {
        // 0x03 takes the converting path and 0x01 the plain Unicode one; both must apply the same
        // limit.
        const NWDSContextHandle h = context("O=Org", flags);
        const std::string name(257, 'z');
        const Uni uni(name);
        std::vector<unicode> out(NWDS_MAX_DN_CHARS + 1);
        // The pointer's width has to follow the flag, or the call would read the text in the wrong
        // character size.
        const void* arg = (flags & CTX_FLAG_LOCAL_STRINGS) ? static_cast<const void*>(name.c_str()) : uni.p();
        EXPECT_EQ(GETCANONICALIZEDNAME(h, arg, out.data()), DSE_DN_TOO_LONG) << flags;
    }
}

TEST_F(CanonicalNames, WithoutConversionTablesTheLocalPathFails) {
    // Made while the tables are still loaded, because creating a context converts its default name
    // context and fails without them.
    const NWDSContextHandle h = context("O=Org");
    unloadTables();
    unicode out[NWDS_MAX_DN_CHARS + 1];
    EXPECT_EQ(GETCANONICALIZEDNAME(h, "Bob", out), RULE_TABLE_INVALID_HANDLE);
}

}  // namespace
}  // namespace names
