// The login record tool leaves entry 110h as who-am-I reads it: header, first part, credential, third part.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "ds_requester.h"
#include "platform/machine.h"
#include "platform/selectors.h"
#include "support/case_names.h"
#include "support/machine_fixture.h"
#include "tools/login_record/login_record_file.h"

namespace {

namespace fs = std::filesystem;

// Builds a login record, stores it in a temporary station directory, boots the requester over that
// directory and reads the entry back through the NW calls. The order matters: storeLoginRecord
// runs before boot(), because the requester takes up its stored state when it starts. readRecord()
// checks the header lengths before it reads the rest, and the first test then takes the credential
// apart by offset. The Names suite boots no requester of its own; it checks how text becomes a
// name and whether a record is built from it.
uint16 u16(const std::vector<uint8>& b, std::size_t at) { return static_cast<uint16>(b[at] | b[at + 1] << 8); }

class LoginRecord : public dstest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // boot() overwrites selectorsAtStart_ with the count of a loaded machine, so the bare
        // count is kept here for TearDown to put back before the base class runs its own.
        bareSelectors_ = selectorsAtStart_;
        dir_ = fs::temp_directory_path() / ("dspass-login-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The bare machine comes first, so that the requester is gone before its directory is
        // deleted.
        platform::testing::startBareMachine();
        selectorsAtStart_ = bareSelectors_;
        MachineTest::TearDown();
        fs::remove_all(dir_);
    }
    void boot() {
        ASSERT_TRUE(platform::testing::startMachine("Workstation\n  RESIDENT = VLM\n", dir_));
        dstest::resetClientState();
        // Taken after the machine has started, so selectors that belong to the loaded requester
        // count as the starting level.
        selectorsAtStart_ = platform::liveSelectors();
        ASSERT_EQ(NWCallsInit(nullptr, nullptr), 0);
    }
    // Reads the record the way who-am-I does: the header first, then the whole record.
    std::vector<uint8> readRecord() {
        std::vector<uint8> header(8);
        uint16 got = 0;
        if (NWREADFROMTDS(NW_TDS_LOGIN_RECORD, 8, 0, header.data(), &got) != 0 || got < 8) return {};
        uint16 total = u16(header, 0);
        // The total leaves out the 8 header bytes, so the largest record is 2040 + 8 = 2048. The
        // three part lengths must add up to it; the sum is cut to 16 bits because total is a
        // 16-bit field.
        if (total == 0 || total + 8 > 2048 || static_cast<uint16>(u16(header, 2) + u16(header, 4) + u16(header, 6)) != total)
            return {};
        std::vector<uint8> record(total + 8u);
        if (NWREADFROMTDS(NW_TDS_LOGIN_RECORD, static_cast<uint16>(record.size()), 0, record.data(), &got) != 0) return {};
        record.resize(got);
        return record;
    }
    fs::path dir_;
    std::size_t bareSelectors_ = 0;
};

TEST_F(LoginRecord, WhoAmICanFindTheNameInTheCredential) {
    std::u16string name = *loginrecord::utf16FromUtf8("CN=Admin.O=Org");
    loginrecord::Parts parts = loginrecord::freshParts();
    ASSERT_NE(parts.loginTime, 0u);
    std::string error;
    ASSERT_TRUE(loginrecord::storeLoginRecord(dir_, loginrecord::buildLoginRecord(name, parts), error)) << error;

    boot();
    std::vector<uint8> record = readRecord();
    ASSERT_FALSE(record.empty()) << "a valid header";
    uint16 lenA = u16(record, 2), lenB = u16(record, 4), lenC = u16(record, 6);
    EXPECT_EQ(lenA, loginrecord::kFirstPartSize);
    EXPECT_EQ(lenC, loginrecord::kThirdPartSize);
    std::size_t cred = 8 + lenA;
    EXPECT_EQ(record[cred + 0], 1) << "major version";
    EXPECT_EQ(record[cred + 1], 0) << "minor version";
    EXPECT_EQ(record[cred + 4], 6) << "kind: credential";
    EXPECT_EQ(u16(record, cred + 18), 0) << "no extra item";
    uint16 nameLength = u16(record, cred + 20);
    // The length is in bytes and includes the closing zero: "CN=Admin.O=Org" has 14 characters, so
    // 2 * 15 = 30, and lenB is 22 + 30 = 52.
    EXPECT_EQ(nameLength, 2 * (name.size() + 1));
    EXPECT_EQ(lenB, 22 + nameLength) << "the credential's own size rule";
    std::u16string stored;
    // Stops before the closing zero: with a length of 30 the last i is 26, which gives 14
    // characters.
    for (std::size_t i = 0; i + 2 < nameLength; i += 2) stored.push_back(static_cast<char16_t>(u16(record, cred + 22 + i)));
    EXPECT_EQ(stored, name);
    EXPECT_EQ(u16(record, cred + 22 + nameLength - 2), 0) << "ends with a zero character";
    uint32 first = record[cred + 6] | record[cred + 7] << 8 | record[cred + 8] << 16 | uint32(record[cred + 9]) << 24;
    EXPECT_EQ(first, parts.loginTime);

    const std::array<uint8, 8> key{};
    // Bytes 2039 to 2046 are written, still inside the 2048-byte entry and far behind this short
    // record.
    EXPECT_EQ(NWWRITETOTDS(NW_TDS_LOGIN_RECORD, 8, 2039, key.data()), 0) << "key retrieval's 8 bytes fit behind it";
    EXPECT_FALSE(readRecord().empty()) << "and leave the record intact";
}

TEST_F(LoginRecord, ClearRemovesTheRecord) {
    std::string error;
    auto name = *loginrecord::utf16FromUtf8("CN=Admin.O=Org");
    ASSERT_TRUE(loginrecord::storeLoginRecord(dir_, loginrecord::buildLoginRecord(name, loginrecord::freshParts()), error));
    // An empty record is the request to clear.
    ASSERT_TRUE(loginrecord::storeLoginRecord(dir_, {}, error)) << error;
    boot();
    // Starts at a value the call must overwrite, so the 0 expected below cannot be left over from
    // here.
    uint16 got = 0xFFFF;
    std::array<uint8, 8> header{};
    EXPECT_NE(NWREADFROMTDS(NW_TDS_LOGIN_RECORD, 8, 0, header.data(), &got), 0);
    EXPECT_EQ(got, 0);
}

struct NameCase {
    const char* utf8;
    bool accepted;
    std::size_t units;  // UTF-16 code units
    const char* why;
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, TextToCredentialName) {
    const NameCase& c = GetParam();
    auto name = loginrecord::utf16FromUtf8(c.utf8);
    // A text refused by the conversion and a name refused by the builder both end as an empty
    // record, so one check covers both.
    std::vector<uint8> record = name ? loginrecord::buildLoginRecord(*name, loginrecord::Parts{}) : std::vector<uint8>{};
    EXPECT_EQ(!record.empty(), c.accepted) << c.why;
    if (c.accepted) {
        EXPECT_EQ(name->size(), c.units) << c.why;
    }
}

// Static storage is needed, since NameCase keeps just the pointer from c_str().
const std::string kLongest(256, 'a');
const std::string kTooLong(257, 'a');

// Units are counted after conversion: the four-byte sequence becomes two units, so "CN=" plus it
// gives 3 + 2 = 5.
INSTANTIATE_TEST_SUITE_P(
    Texts, Names,
    ::testing::Values(NameCase{"CN=Admin.O=Org", true, 14, "plain"},
                      NameCase{"CN=J\xC3\xBCrgen.O=Org", true, 15, "two-byte UTF-8 is one character"},
                      NameCase{"CN=\xF0\x9F\x98\x80", true, 5, "outside the BMP: a surrogate pair"},
                      NameCase{kLongest.c_str(), true, 256, "256 characters fit"},
                      NameCase{kTooLong.c_str(), false, 0, "257 characters do not"},
                      NameCase{"", false, 0, "no name"},
                      NameCase{"CN=\xC3", false, 0, "a sequence cut short"},
                      NameCase{"CN=\xC0\xAF", false, 0, "an overlong form"},
                      NameCase{"CN=\xED\xA0\x80", false, 0, "a lone surrogate"}),
    dstest::NameByWhy{});

}  // namespace
