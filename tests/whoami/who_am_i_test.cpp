/*
 * Checks which name NWDSWhoAmI reports for different login records in the requester's task data
 * store. The fixture starts a station, loads the Unicode tables and creates a context; a test then
 * puts a record in place with store and calls ask, which leaves the answer in name_. Records are
 * built whole by the login record tool's code, or byte by byte here so that single fields can be
 * made wrong. The outcomes are the user's name, "[Public]" when no usable record is found, or an
 * error code when the credential inside the record is bad.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsclient.h"
#include "platform/far_heap.h"
#include "support/case_names.h"
#include "platform/requester/requester.h"
#include "support/machine_fixture.h"
#include "tools/login_record/login_record_file.h"

namespace {

constexpr uint32 kUnicodeFlags = 0x11;  // canonicalise, Unicode strings at the interface
// Size of the credential's fixed header. The name starts here only when the extra item is empty.
constexpr std::size_t kNameAt = 22;

std::vector<uint8> recordFor(std::u16string_view name) {
    return loginrecord::buildLoginRecord(name, loginrecord::Parts{});
}

// A record with the given credential bytes as its middle part.
std::vector<uint8> recordAround(const std::vector<uint8>& credential, uint16 lenA = 2, uint16 lenC = 2) {
    // The total covers the three parts but not the 8-byte header in front of them.
    uint16 total = static_cast<uint16>(lenA + credential.size() + lenC);
    std::vector<uint8> r = {uint8(total), uint8(total >> 8), uint8(lenA), uint8(lenA >> 8),
                            uint8(credential.size()), uint8(credential.size() >> 8), uint8(lenC), uint8(lenC >> 8)};
    r.insert(r.end(), lenA, 0xA1);
    r.insert(r.end(), credential.begin(), credential.end());
    r.insert(r.end(), lenC, 0xC3);
    return r;
}

// A header with the fields as given, whether they add up or not, followed by `after` bytes.
std::vector<uint8> rawHeader(uint16 total, uint16 lenA, uint16 lenB, uint16 lenC, std::size_t after = 0) {
    std::vector<uint8> r = {uint8(total), uint8(total >> 8), uint8(lenA), uint8(lenA >> 8),
                            uint8(lenB),  uint8(lenB >> 8),  uint8(lenC), uint8(lenC >> 8)};
    r.insert(r.end(), after, 0x41);
    return r;
}

// Byte 0 holds the major version, byte 4 the kind, bytes 18 and 19 the extra item's length, and
// bytes 20 and 21 the name's length, terminator included. "CN=Alice.O=Org" has 14 characters and
// so a name length of 30.
std::vector<uint8> credential(std::u16string_view name, uint16 extra = 0, uint8 major = 1, uint8 kind = 6) {
    std::vector<uint8> c(kNameAt, 0);
    c[0] = major;
    c[4] = kind;
    uint16 nameBytes = static_cast<uint16>((name.size() + 1) * 2);
    c[18] = uint8(extra);
    c[19] = uint8(extra >> 8);
    c[20] = uint8(nameBytes);
    c[21] = uint8(nameBytes >> 8);
    // The extra item is filled up to an even size while its length field keeps the true value: 3
    // is stored as 3 but takes 4 bytes.
    c.insert(c.end(), (extra + 1u) & ~1u, 0x5E);
    for (char16_t ch : name) {
        c.push_back(uint8(ch));
        c.push_back(uint8(ch >> 8));
    }
    c.push_back(0);
    c.push_back(0);
    return c;
}

// Reads up to a zero unit with no other limit, so call it only on a buffer that holds a finished
// string.
std::u16string unicodeText(const void* name) {
    std::u16string s;
    for (auto* p = static_cast<const unicode*>(name); *p != 0; ++p) s.push_back(static_cast<char16_t>(*p));
    return s;
}

class WhoAmI : public dstest::MachineTest {
protected:
    // The name context O=Org set here is what the expected short names are abbreviated against, so
    // changing it changes the results of most name checks.
    void SetUp() override {
        MachineTest::SetUp();
        startStation("Workstation\n  RESIDENT = VLM\nRequester\n  NAME CONTEXT = \"O=Org\"\n");
        ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
        useBuiltRuleTables();
        ASSERT_EQ(NWInitUnicodeTables(1, 437), NW_SUCCESS);
        context_ = NWDSCreateContext();
        ASSERT_NE(context_, NWDS_CONTEXT_FAILED);
        uint32 flags = kUnicodeFlags;
        ASSERT_EQ(NWDSSETCONTEXT(context_, CTX_KEY_FLAGS, &flags), NW_SUCCESS);
    }
    void TearDown() override {
        NWDSFREECONTEXT(context_);
        NWFREEUNICODETABLES();
        MachineTest::TearDown();
    }
    void store(const std::vector<uint8>& record) {
        ASSERT_EQ(NWWRITETOTDS(LOGIN_RECORD_TAG, static_cast<uint16>(record.size()), 0, record.data()), NW_SUCCESS);
    }
    int16 ask() {
        // The fill pattern lets a test see that a failed call wrote nothing: the first unit is
        // then still 0xCCCC.
        std::memset(name_, 0xCC, sizeof name_);
        return NWDSWhoAmI(context_, name_);
    }
    void setFlags(uint32 flags) { ASSERT_EQ(NWDSSETCONTEXT(context_, CTX_KEY_FLAGS, &flags), NW_SUCCESS); }

    NWDSContextHandle context_ = 0;
    unicode name_[260];
};

TEST_F(WhoAmI, NoLoginRecordIsPublic) {
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_EQ(unicodeText(name_), u"[Public]");
    setFlags(CTX_FLAGS_DEFAULT);
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const char*>(name_), "[Public]") << "local strings: a byte copy";
}

TEST_F(WhoAmI, TheCredentialsNameIsAbbreviatedAgainstTheContext) {
    store(recordFor(u"CN=Admin.O=Org"));
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_EQ(unicodeText(name_), u"CN=Admin");
    // Flags 0 turn off the abbreviation but still give Unicode, so the buffer is read as before.
    setFlags(0);
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_EQ(unicodeText(name_), u"CN=Admin.O=Org") << "flags 0: the name as stored";
    setFlags(CTX_FLAGS_DEFAULT);
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const char*>(name_), "CN=Admin") << "the command's flags: local code page";
}

TEST_F(WhoAmI, OddExtraItemIsPaddedBeforeTheName) {
    // The padded item moves the name to offset 26; adding the bare length of 3 would start it at
    // 25, in the middle of a unit.
    store(recordAround(credential(u"CN=Odd.O=Org", 3)));
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_EQ(unicodeText(name_), u"CN=Odd");
}

// The name is read to its zero unit, which must lie inside the name item (and the item inside the
// record); what follows the zero unit in the item, an odd padding byte or a further unit, is not read.
TEST_F(WhoAmI, TheNameEndsAtItsZeroUnitWithinTheItem) {
    struct Case {
        std::vector<uint8> after;  // bytes of the name item behind the terminator
        const char* why;
    } cases[] = {
        {{0x00}, "nameLength 31: one byte of padding"},
        {{0x41, 0x00}, "nameLength 32: a unit 0041h after the terminator"},
        {{0x41, 0x00, 0x42}, "nameLength 33: a unit and a byte after it"},
    };
    for (const Case& c : cases) {
        auto cred = credential(u"CN=Alice.O=Org");
        cred.insert(cred.end(), c.after.begin(), c.after.end());
        // Recomputed to take in the added bytes: 22 + 30 + 1 is 53, which gives 31 for the first
        // case.
        const uint16 nameLength = static_cast<uint16>(cred.size() - kNameAt);
        cred[20] = uint8(nameLength);
        cred[21] = uint8(nameLength >> 8);
        platform::requester::runningRequester()->tds.erase(LOGIN_RECORD_TAG);
        // With no third part, the name item ends exactly where the record does.
        store(recordAround(cred, 2, 0));
        const int16 result = ask();
        EXPECT_EQ(result, NW_SUCCESS) << c.why;
        // After a failure the buffer may hold no zero unit, and unicodeText would run past its
        // end.
        if (result == NW_SUCCESS) {
            EXPECT_EQ(unicodeText(name_), u"CN=Alice") << c.why;
        }
    }
}

struct RecordCase {
    std::vector<uint8> record;
    int16 result;
    const char* why;
};

// The parameter is an index into badRecords(), which is built anew at each use and so must give
// the same cases in the same order.
class BadRecords : public WhoAmI, public ::testing::WithParamInterface<int> {};

// Faults in the record's own header or length give success with "[Public]"; faults inside the
// credential give DSE_AUTH_PRIMITIVE.
std::vector<RecordCase> badRecords() {
    std::vector<RecordCase> cases;
    auto good = recordAround(credential(u"CN=Admin.O=Org"));
    auto partsTooMany = good;
    partsTooMany[6] += 1;  // lenC one more than total allows
    cases.push_back({partsTooMany, NW_SUCCESS, "parts add up to total + 1: not logged in"});
    auto zeroTotal = good;
    zeroTotal[0] = zeroTotal[1] = 0;
    cases.push_back({zeroTotal, NW_SUCCESS, "total of zero: not logged in"});
    cases.push_back({std::vector<uint8>(5, 1), NW_SUCCESS, "entry shorter than the header"});
    cases.push_back({recordAround(credential(u"CN=A", 0, 2)), DSE_AUTH_PRIMITIVE, "major version 2"});
    cases.push_back({recordAround(credential(u"CN=A", 0, 1, 5)), DSE_AUTH_PRIMITIVE, "kind 5 is not a credential"});
    auto noName = credential(u"");
    noName[20] = noName[21] = 0;
    cases.push_back({recordAround(noName), DSE_AUTH_PRIMITIVE, "no name item"});
    auto pastEnd = credential(u"CN=Admin.O=Org");
    // Only the low byte changes, so the name claims 240 bytes where 30 are present.
    pastEnd[20] = 0xF0;  // name length runs far past the record block
    cases.push_back({recordAround(pastEnd, 2, 0), DSE_AUTH_PRIMITIVE, "name item past the record block"});
    auto unterminated = credential(u"CN=Admin.O=Org");
    // Turns the terminator into the unit 0058h; with no third part, no zero follows it in the
    // record.
    unterminated[unterminated.size() - 2] = 'X';
    cases.push_back({recordAround(unterminated, 2, 0), DSE_AUTH_PRIMITIVE, "name without its zero in the block"});
    // Major version and kind are valid here, so the missing rest of the 22-byte header is what
    // gets refused.
    cases.push_back({recordAround(std::vector<uint8>{1, 0, 0, 0, 6, 0}, 2, 0), DSE_AUTH_PRIMITIVE,
                     "credential header cut short by the end of the record"});
    // 65535 + 11 is 65546, which is 10 in 16 bits and so matches the total.
    cases.push_back({rawHeader(10, 0xFFFF, 11, 0, 10), NW_SUCCESS,
                     "parts add up to total only modulo 65536: the credential would lie 64 KiB past the block"});
    cases.push_back({rawHeader(0xFFFC, 0xFFFC, 0, 0), NW_SUCCESS,
                     "total + 8 wraps to 4: the block could not even hold the header"});
    cases.push_back({rawHeader(0xFFF8, 0xFFF8, 0, 0, 16), NW_SUCCESS, "total + 8 wraps to 0"});
    return cases;
}

TEST_P(BadRecords, AreRefusedWithoutReadingOutsideTheRecord) {
    RecordCase c = badRecords()[static_cast<std::size_t>(GetParam())];
    store(c.record);
    int16 result = ask();
    EXPECT_EQ(result, c.result) << c.why;
    if (result == NW_SUCCESS) EXPECT_EQ(unicodeText(name_), u"[Public]") << c.why;
    else EXPECT_EQ(name_[0], 0xCCCC) << c.why << ": objectName unchanged";
}

// The count follows the list, so a new case needs no change here. Test names come from the why
// texts, which must differ because GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Cases, BadRecords, ::testing::Range(0, static_cast<int>(badRecords().size())),
                         [](const auto& info) {
                             return dstest::caseName(badRecords()[static_cast<std::size_t>(info.param)].why);
                         });

TEST_F(WhoAmI, RecordOf2048BytesIsTheLargestAccepted) {
    auto largest = recordAround(credential(u"CN=Big.O=Org"), 2, 0);
    // The first build measures the record without a third part: 8 + 2 + 48 is 58 bytes. That
    // leaves 2040 - 50, or 1990, for lenC.
    uint16 lenC = static_cast<uint16>(2040 - (largest.size() - 8));
    largest = recordAround(credential(u"CN=Big.O=Org"), 2, lenC);
    ASSERT_EQ(largest.size(), 2048u);
    store(largest);
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_EQ(unicodeText(name_), u"CN=Big");
    // The requester keeps at most 2048 bytes per entry: claim the larger total in the header only.
    largest[0] = uint8(2041);
    largest[1] = uint8(2041 >> 8);
    // lenC grows together with the total so that the parts still add up: 2 + 48 + 1991 is 2041.
    largest[6] = uint8(lenC + 1);
    largest[7] = uint8((lenC + 1) >> 8);
    store(largest);
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_EQ(unicodeText(name_), u"[Public]") << "total 2041 is refused";
}

// The store holds fewer bytes than the header claims: the second read comes back short, and what the
// block holds past it is no record (here: the heap block of the record read just before).
TEST_F(WhoAmI, ShortSecondReadIsPublic) {
    auto record = recordFor(u"CN=Alice.O=Org");
    store(record);
    ASSERT_EQ(ask(), NW_SUCCESS);
    ASSERT_EQ(unicodeText(name_), u"CN=Alice");
    // Erasing first makes the shorter entry start from nothing, with no tail of the full record
    // behind it.
    platform::requester::runningRequester()->tds.erase(LOGIN_RECORD_TAG);
    store(std::vector<uint8>(record.begin(), record.begin() + LOGIN_RECORD_HEADER_SIZE));
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_EQ(unicodeText(name_), u"[Public]") << "header alone";
    platform::requester::runningRequester()->tds.erase(LOGIN_RECORD_TAG);
    // The header still claims the full length, so a single missing byte at the end must be enough
    // to refuse the record.
    store(std::vector<uint8>(record.begin(), record.end() - 1));
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_EQ(unicodeText(name_), u"[Public]") << "one byte short of the record";
}

TEST_F(WhoAmI, NoMemoryForTheRecordIsPublic) {
    store(recordFor(u"CN=Admin.O=Org"));
    // Armed only after the setup and the store, so that the failure falls within the lookup.
    platform::farHeapFailAt(1);
    EXPECT_EQ(ask(), NW_SUCCESS);
    EXPECT_EQ(unicodeText(name_), u"[Public]");
}

// The handle is a made-up number, not one from NWDSCreateContext. Only the code is checked, so
// name_ is not filled beforehand.
TEST_F(WhoAmI, BadContextIsReturned) { EXPECT_EQ(NWDSWhoAmI(7, name_), DSE_BAD_CONTEXT); }

}  // namespace
