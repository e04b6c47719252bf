// Tokens, RDN lists and the default typing rule.
#include "directory/name_parts.h"
#include "names/names_fixture.h"

namespace names {
namespace {

// Tokens and list nodes point into the name they came from and have no terminator of their own, so
// the length alone bounds the copy. A length of 0 gives an empty string without reading p.
std::string piece(const unicode* p, int16 n) {
    std::string s;
    for (int16 i = 0; i < n; ++i) s.push_back(static_cast<char>(p[i]));
    return s;
}

// RDNs joined by " | ", AVAs by "+", typed ones as type=value.
std::string render(const RdnList& list) {
    std::string out;
    for (const RdnNode* rdn = list.first; rdn != nullptr; rdn = rdn->nextRdn) {
        if (!out.empty()) out += " | ";
        // The first AVA is the RDN node itself, so the inner walk starts at rdn, and the plus sign
        // goes before the later ones only.
        for (const RdnNode* ava = rdn; ava != nullptr; ava = ava->nextAva) {
            if (ava != rdn) out += "+";
            if (ava->type != nullptr) out += piece(ava->type, ava->typeLength) + "=";
            out += piece(ava->value, ava->valueLength);
        }
    }
    return out;
}

// PUSHTOKEN takes no cursor, so pushed-back tokens are state shared by all GETTOKEN calls. The
// inherited SetUp calls INITTOKENS before each test.
class RdnLists : public NamesTest {};

TEST_F(RdnLists, TokensSplitAtUnescapedDelimiters) {
    const Uni name("CN=A\\.B.+x");
    const unicode* cursor = name.p();
    const unicode* start = nullptr;
    int16 length = -1;
    struct Expect {
        int16 kind;
        std::string text;
    };
    // The backslash keeps the first dot inside the text token "A\.B", while the next dot, which
    // has none before it, is a delimiter. The end is asked for twice to show that reading on at
    // the terminator gives the end token again.
    const Expect tokens[] = {{NDS_TOKEN_TEXT, "CN"}, {NDS_TOKEN_VALUE_DELIM, "="}, {NDS_TOKEN_TEXT, "A\\.B"},
                             {NDS_TOKEN_RDN_DELIM, "."}, {NDS_TOKEN_AVA_DELIM, "+"}, {NDS_TOKEN_TEXT, "x"},
                             {NDS_TOKEN_END, ""}, {NDS_TOKEN_END, ""}};
    for (const Expect& e : tokens) {
        EXPECT_EQ(GETTOKEN(&cursor, &start, &length), e.kind) << e.text;
        EXPECT_EQ(piece(start, length), e.text);
    }
    EXPECT_EQ(*cursor, 0);  // the terminator is never consumed
}

TEST_F(RdnLists, PushedBackTokenComesFirstAndLeavesTheCursor) {
    const Uni name("ab.cd");
    const unicode* cursor = name.p();
    const unicode* start = nullptr;
    int16 length = 0;
    ASSERT_EQ(GETTOKEN(&cursor, &start, &length), NDS_TOKEN_TEXT);
    // The pushed token comes back with the pointer it was pushed with, while the cursor stays
    // behind "ab". The next call therefore goes on with the dot.
    PUSHTOKEN(NDS_TOKEN_TEXT, name.p());
    const unicode* before = cursor;
    EXPECT_EQ(GETTOKEN(&cursor, &start, &length), NDS_TOKEN_TEXT);
    EXPECT_EQ(start, name.p());
    EXPECT_EQ(cursor, before);
    EXPECT_EQ(GETTOKEN(&cursor, &start, &length), NDS_TOKEN_RDN_DELIM);
    // Twelve pushes meet a stack of ten. The null start marks the pushed tokens, and once they are
    // used up GETTOKEN reads "cd" from the cursor as text, which ends the counting loop.
    for (int i = 0; i < 12; ++i) PUSHTOKEN(NDS_TOKEN_END, nullptr);  // a full stack drops the rest
    int popped = 0;
    while (GETTOKEN(&cursor, &start, &length) == NDS_TOKEN_END && start == nullptr) ++popped;
    EXPECT_EQ(popped, 10);
}

TEST_F(RdnLists, SpaceAndUnderscoreAreWhitespace) {
    EXPECT_EQ(IsSpace(' '), 1);
    EXPECT_EQ(IsSpace('_'), 1);
    EXPECT_EQ(IsSpace('\t'), 0);
    EXPECT_EQ(IsSpace('a'), 0);
}

TEST_F(RdnLists, NamesParseOrFailWithTheirCode) {
    struct Case {
        const char* name;
        int16 code;
        const char* list;  // on success
        const char* why;
    };
    // AVAs are ordered within their RDN only; the RDNs keep the order of the name. For
    // "OU=X+CN=A+CN=B", CN=A has moved ahead of OU=X by the time CN=B arrives, so the duplicate is
    // not simply the neighbour in the input.
    const Case cases[] = {
        {"", DSE_NAME_TEXT_EXPECTED, "", "empty name"},
        {".", DSE_NAME_TEXT_EXPECTED, "", "a dot alone"},
        {"A.", DSE_NAME_TEXT_EXPECTED, "", "trailing dot leaves an empty RDN"},
        {".A", DSE_NAME_TEXT_EXPECTED, "", "leading dot"},
        {"A..B", DSE_NAME_TEXT_EXPECTED, "", "doubled dot"},
        {"CN=", DSE_NAME_TEXT_EXPECTED, "", "type without a value"},
        {"=A", DSE_NAME_TEXT_EXPECTED, "", "value without a type"},
        {"+A", DSE_NAME_TEXT_EXPECTED, "", "plus at the start"},
        {"A+", DSE_NAME_TEXT_EXPECTED, "", "plus at the end"},
        {"CN=A=B", DSE_NAME_RDN_DELIMITER, "", "a second equals sign"},
        {"CN=A+B", DSE_NAME_TYPELESS_AFTER_TYPED, "", "typeless AVA after a typed one"},
        {"A+CN=B", DSE_NAME_TYPED_AFTER_TYPELESS, "", "typed AVA after a typeless one"},
        {"CN=A+cn=B", DSE_NAME_DUPLICATE_TYPE, "", "same type twice, any case"},
        {"OU=X+CN=A+CN=B", DSE_NAME_DUPLICATE_TYPE, "", "duplicate met after a reordering"},
        {"[Root]", 0, "[Root]", "one typeless RDN"},
        {"OU=X+CN=Y", 0, "CN=Y+OU=X", "typed AVAs sorted by type"},
        {"OU=X+O=Y+L=Z", 0, "L=Z+O=Y+OU=X", "a longer type sorts after its prefix"},
        {"A+B", 0, "A+B", "typeless AVAs keep input order"},
        {"CN=A\\.B.O=Org", 0, "CN=A\\.B | O=Org", "escaped dot stays in the value, backslash kept"},
        {"CN = Bob", 0, "CN = Bob", "blanks belong to the neighbouring text"},
        {"Common_Name=Bob", 0, "Common_Name=Bob", "an underscore is no blank for the type table"},
        {"Bob.Sales.Org", 0, "Bob | Sales | Org", "three typeless RDNs"},
    };
    for (const Case& c : cases) {
        const Uni name(c.name);  // the list points into it
        // The header starts with a count of 7 and an unusable pointer. A failing parse must
        // therefore clear both fields itself, and a parse that read the old contents would show
        // up.
        RdnList list{7, reinterpret_cast<RdnNode*>(1)};
        EXPECT_EQ(NDSCREATERDNLIST(name.p(), &list), c.code) << c.why << ": " << c.name;
        if (c.code == 0) {
            EXPECT_EQ(render(list), c.list) << c.why;
        } else {
            EXPECT_EQ(list.count, 0) << c.why;
            EXPECT_EQ(list.first, nullptr) << c.why;
        }
        // Freed after a failure as well: the header is then empty, and NDSFREERDNLIST accepts
        // that.
        NDSFREERDNLIST(&list);
    }
}

TEST_F(RdnLists, FullTypeNamesBecomeTheirAbbreviationConstants) {
    struct Case {
        const char* name;
        const unicode* constant;
    };
    const Case cases[] = {
        {"Common Name=x", commonNameAbbrev},
        {"country name=x", countryNameAbbrev},
        {"LOCALITY NAME=x", localityNameAbbrev},
        {"Street Address=x", streetAddressAbbrev},
        {"Organization Name=x", organizationNameAbbrev},
        {"State or Province Name=x", stateOrProvinceNameAbbrev},
        {"organizational unit name=x", organizationalUnitNameAbbrev},
    };
    for (const Case& c : cases) {
        const Uni name(c.name);
        RdnList list{};
        ASSERT_EQ(NDSCREATERDNLIST(name.p(), &list), 0) << c.name;
        // Pointers are compared, not text: the node must refer to the shared constant instead of
        // the characters in the name. Its length must change with it, since "Common Name" has 11
        // characters and the abbreviation has its own length.
        EXPECT_EQ(list.first->type, c.constant) << c.name;
        EXPECT_EQ(list.first->typeLength, UNILEN(c.constant)) << c.name;
        NDSFREERDNLIST(&list);
    }
    const Uni misspelt("Common Nane=x");
    RdnList list{};
    ASSERT_EQ(NDSCREATERDNLIST(misspelt.p(), &list), 0);  // right length and letter, wrong text
    // The type keeps the 11 characters of "Common Nane", so a full name is replaced only when its
    // whole text matches, not when its length and first letter do.
    EXPECT_EQ(list.first->typeLength, 11);
    NDSFREERDNLIST(&list);
}

TEST_F(RdnLists, CountsRdnsAndLinksThemFromTheirFirstNodes) {
    const Uni name("OU=X+CN=Y.O=Org");
    RdnList list{};
    ASSERT_EQ(NDSCREATERDNLIST(name.p(), &list), 0);
    // Three AVAs make two RDNs, and count holds the RDNs. Sorting puts CN=Y first, so list.first
    // is that node and its nextAva is OU=X.
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.first->nextAva->nextRdn, nullptr);  // only first nodes carry the RDN link
    ASSERT_NE(list.first->nextRdn, nullptr);
    EXPECT_EQ(piece(list.first->nextRdn->value, list.first->nextRdn->valueLength), "Org");
    NDSFREERDNLIST(&list);
    // Freeing also clears the header, which is what makes the second call on the same list
    // harmless.
    EXPECT_EQ(list.count, 0);
    NDSFREERDNLIST(&list);  // safe on an empty header
    NDSFREERDNLIST(nullptr);
}

// The count is 16 bits and nothing else limits a list (a name to abbreviate may be longer than a
// canonical one): a list is refused while it is built only where that count would wrap.
TEST_F(RdnLists, OnlyMoreRdnsThanTheCountHoldsAreRefused) {
    struct Count {
        int rdns;
        int16 code;
        const char* why;
    } cases[] = {
        {128, 0, "255 characters: the most RDNs a canonical name can have"},
        {129, 0, "one RDN more: a list of any length up to the count's limit"},
        {65535, 0, "the most the count holds"},
        {65536, DSE_DN_TOO_LONG, "a count that 16 bits would wrap to 0"},
        {65536 + 3, DSE_DN_TOO_LONG, "a count that 16 bits would wrap to 3"},
    };
    for (const auto& c : cases) {
        std::string text = "X";
        // n RDNs take 2n - 1 characters: 128 of them make 255, and 65535 make 131069.
        for (int i = 1; i < c.rdns; ++i) text += ".X";
        const Uni name(text);
        RdnList list{};
        // Taken before the parse and compared after the free. A refused name leaves an empty
        // header, so nodes from a half-built list could not be reached by NDSFREERDNLIST and would
        // show here as extra live blocks.
        const std::size_t live = platform::farHeapStats().liveBlocks;
        EXPECT_EQ(NDSCREATERDNLIST(name.p(), &list), c.code) << c.why;
        EXPECT_EQ(list.count, c.code == 0 ? c.rdns : 0) << c.why;
        NDSFREERDNLIST(&list);
        EXPECT_EQ(platform::farHeapStats().liveBlocks, live) << c.why;
    }
}

// remaining counts the levels from the current RDN up to the top and falls by one for each RDN
// handled. An untyped RDN gets O when remaining is 1, otherwise CN if it is the first handled and
// OU if not. For "Sales.Org" with remaining 3, Sales is first and gets CN; Org is met at 2, not
// yet the top, and gets OU.
TEST_F(RdnLists, DefaultRuleTypesByLevel) {
    struct Case {
        const char* name;
        int16 remaining;
        int16 count;
        int16 code;
        const char* typed;
        const char* why;
    };
    // In the "A+B" row the first AVA has been given O before the second one fails, so the list is
    // left partly typed: "O=A+B".
    const Case cases[] = {
        {"Bob.Sales.Org", 3, 3, 0, "CN=Bob | OU=Sales | O=Org", "object, container, top"},
        {"Org", 1, 1, 0, "O=Org", "a single RDN is the top"},
        {"Bob", 2, 1, 0, "CN=Bob", "a name to be completed by one more RDN"},
        {"Sales.Org", 3, 2, 0, "CN=Sales | OU=Org", "the first handled RDN is the object unless it is the top"},
        {"L=X.Org", 2, 2, 0, "L=X | O=Org", "a typed RDN keeps its type"},
        {"Bob.Org", 2, 0, 0, "Bob | Org", "count 0 does nothing"},
        {"A+B", 1, 1, DSE_NAME_TYPE_UNKNOWN, "O=A+B", "a further AVA without a type"},
        {"Bob", 1, 5, 0, "O=Bob", "a count past the list stops at its end"},
    };
    for (const Case& c : cases) {
        const Uni name(c.name);
        RdnList list{};
        ASSERT_EQ(NDSCREATERDNLIST(name.p(), &list), 0) << c.name;
        // The call moves both remaining and the cursor, so it gets copies, and the list can still
        // be rendered from list.first afterwards.
        int16 remaining = c.remaining;
        RdnNode* cursor = list.first;
        EXPECT_EQ(NDSAPPLYDEFAULTRULE(&remaining, &cursor, c.count), c.code) << c.why;
        EXPECT_EQ(render(list), c.typed) << c.why;
        NDSFREERDNLIST(&list);
    }
}

TEST_F(RdnLists, DefaultRuleLeavesTheCursorOnTheFailingRdn) {
    const Uni name("Bob.A+B.Org");
    RdnList list{};
    ASSERT_EQ(NDSCREATERDNLIST(name.p(), &list), 0);
    int16 remaining = 3;
    RdnNode* cursor = list.first;
    // Bob is typed first, which takes remaining from 3 to 2 and moves the cursor on. A+B then
    // fails before either is advanced again, so together they tell the caller which RDN was at
    // fault.
    EXPECT_EQ(NDSAPPLYDEFAULTRULE(&remaining, &cursor, 3), DSE_NAME_TYPE_UNKNOWN);
    EXPECT_EQ(cursor, list.first->nextRdn);
    EXPECT_EQ(remaining, 2);
    NDSFREERDNLIST(&list);
}

}  // namespace
}  // namespace names
