// Logging in and out through the real requester model, against the in-process login server: the record
// is written only after the server accepted the proof, who-am-I reads it, nothing of an earlier record
// is left behind it, and a logout leaves the entry all zeros; every allocation failed in turn leaks
// nothing and writes no record.
#include <gtest/gtest.h>

#include <algorithm>

#include "dsclient.h"
#include "exchange/exchange_fixture.h"
#include "platform/far_heap.h"

namespace exchangetest {
namespace {

constexpr uint16 kEntryRoom = LOGIN_RECORD_LIMIT;

class Login : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        openContext();
    }
    // The whole of task data store entry 110h, as it is now (empty when there is none).
    Bytes entry() {
        Bytes out(kEntryRoom);
        uint16 got = 0;
        if (NWREADFROMTDS(LOGIN_RECORD_TAG, kEntryRoom, 0, out.data(), &got) != NW_SUCCESS) got = 0;
        out.resize(got);
        return out;
    }
    std::string whoAmI() {
        char name[NWDS_MAX_DN_CHARS + 1] = {};
        EXPECT_EQ(NWDSWhoAmI(context_, name), NW_SUCCESS);
        return name;
    }
    int16 login(const std::string& password, const char* name = "CN=Admin") {
        Typed typed(password);
        return NWDSLogin(context_, 0, name, typed.data());
    }
};

bool allZero(const Bytes& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to),
                       [](uint8_t b) { return b == 0; });
}

TEST_F(Login, WritesTheRecordWhoAmIReadsAndNothingOfALongerOneStays) {
    logIn(u"CN=Somebody.OU=With.OU=A.OU=Much.OU=Longer.OU=Name.O=Org");
    const std::size_t oldEnd = entry().size();
    EXPECT_EQ(login("secret1"), NW_SUCCESS);
    EXPECT_EQ(whoAmI(), "CN=Admin");

    const Bytes now = entry();
    const std::size_t recordEnd = LOGIN_RECORD_HEADER_SIZE + (now[0] | now[1] << 8);
    ASSERT_LT(recordEnd, oldEnd) << "the earlier record was the longer one";
    ASSERT_EQ(now.size(), std::size_t{NDS_LOGIN_PAD_TDS_OFFSET + NDS_LOGIN_PAD_TDS_BYTES}) << "key retrieval's bytes are behind it";
    EXPECT_TRUE(allZero(now, recordEnd, NDS_LOGIN_PAD_TDS_OFFSET)) << "the tail of the earlier record is wiped";
    EXPECT_FALSE(allZero(now, NDS_LOGIN_PAD_TDS_OFFSET, now.size())) << "key retrieval's bytes are kept";
    EXPECT_EQ(server1->verbs(), (std::vector<uint32_t>{1, 57, 53, 1, 3, 58})) << "the begin and finish login exchange";
}

TEST_F(Login, AWrongPasswordOrAnUnknownEntryWritesNothing) {
    logIn(kFarUser);
    const Bytes before = entry();
    EXPECT_NE(login("wrong"), NW_SUCCESS);
    EXPECT_EQ(login("secret1", "CN=Nobody"), DSE_NO_SUCH_OBJECT);
    EXPECT_EQ(entry(), before);
    EXPECT_EQ(whoAmI(), "CN=Far");
}

TEST_F(Login, AnEntryOnTheServerAReferralNames) {
    EXPECT_EQ(login("secret1", "CN=Far"), NW_SUCCESS);
    EXPECT_EQ(whoAmI(), "CN=Far");
}

TEST_F(Login, LogoutLeavesTheEntryAllZerosAndNobodyLoggedIn) {
    ASSERT_EQ(login("secret1"), NW_SUCCESS);
    EXPECT_EQ(NWDSLogout(), NW_SUCCESS);
    const Bytes after = entry();
    EXPECT_TRUE(allZero(after, 0, after.size())) << "record and key retrieval's bytes both wiped";
    EXPECT_EQ(whoAmI(), "[Public]");
    EXPECT_EQ(NWDSLogout(), NW_SUCCESS) << "logging out nobody is no fault";
}

TEST_F(Login, EveryAllocationFailureGivesACodeLeaksNothingAndWritesNoRecord) {
    for (uint64_t n = 1;; ++n) {
        NWDSFREECONTEXT(context_);
        NWFREEUNICODETABLES();
        startServers();
        openContext();
        const std::size_t before = platform::farHeapStats().liveBlocks;
        platform::farHeapResetCounts();
        platform::farHeapFailAt(n);
        const int16 code = login("secret1");
        const uint64_t made = platform::farHeapStats().allocations;
        platform::farHeapFailAt(0);
        EXPECT_EQ(platform::farHeapStats().liveBlocks, before) << "allocation " << n << " failed: a leak";
        if (made < n) {
            EXPECT_EQ(code, NW_SUCCESS);
            EXPECT_EQ(whoAmI(), "CN=Admin");
            break;
        }
        // The record is written last, in one write: a failure leaves none. Without memory to read the entry
        // back (which only sizes what to wipe) the login still succeeds and wipes all behind the record.
        if (code != NW_SUCCESS) {
            EXPECT_TRUE(code == DSE_NO_MEMORY || code == DSE_AUTH_NO_MEMORY) << "allocation " << n << ": " << code;
            EXPECT_EQ(whoAmI(), "[Public]") << "allocation " << n;
        }
        ASSERT_LT(n, 400u) << "a login should not need this many allocations";
    }
}

}  // namespace
}  // namespace exchangetest
