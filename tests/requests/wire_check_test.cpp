// The bytes of a resolution, as the in-process transport carried them, decoded by tshark.
#include <gtest/gtest.h>

#include <string>

#include "ds_requests.h"
#include "dscodes.h"
#include "platform/requester/transport.h"
#include "requests/requests_fixture.h"
#include "support/capture_file.h"

namespace {

class WireCheck : public dstest::DirectoryTest {
protected:
    void SetUp() override {
        // The skip returns from SetUp before the base fixture has started anything.
        if (!dstest::tsharkInstalled()) GTEST_SKIP() << "tshark is not installed";
        DirectoryTest::SetUp();
        start("VLM");
    }
    void TearDown() override {
        // Switched off here and not in the tests, so that a failed assertion cannot leave the
        // capture running for later tests. The base TearDown runs only if the base SetUp did,
        // hence the check for a skip.
        platform::requester::setCapture(false);
        if (!IsSkipped()) DirectoryTest::TearDown();
    }

    // Decodes the capture and returns tshark's verbose text.
    std::string decode(const char* name) {
        auto capture = platform::requester::takeCapture();
        // An empty capture is reported on its own, apart from what tshark makes of it.
        EXPECT_FALSE(capture.empty());
        return dstest::tsharkDecode(capture, first->address().udpPort(), name);
    }
};

TEST_F(WireCheck, ResolveNameRequestAndLocalEntryReplyDecode) {
    const std::u16string name = u"CN=Admin.O=Org";
    first->answer(0, dstest::resolveLocal(5, first->address()));
    // The station is already up, so the capture holds the resolution and not the start-up traffic.
    platform::requester::setCapture(true);
    uint32 entryId = 0;
    uint16 conn = 0;
    ASSERT_EQ(GLOBALRESOLVENAME(context_, 0x64, reinterpret_cast<const unicode*>(name.c_str()), &entryId, nullptr, &conn),
              NW_SUCCESS);
    std::string text = decode("resolve_local");
    EXPECT_NE(text.find("Resolve Name"), std::string::npos) << text;
    // Finding the request's name is not enough, as tshark also prints it for a packet it can parse
    // only in part; "Malformed" is its mark for those.
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

TEST_F(WireCheck, RemoteEntryAndReferralRepliesDecode) {
    const std::u16string name = u"CN=Admin.O=Org";
    dstest::ScriptedDirectoryServer second(dstest::ScriptedEndpoint::testAddress(2));
    // Two answers for the two calls below, in order: a remote entry first, then a list of
    // referrals.
    first->answer(0, dstest::resolveRemote(42, second.address()));
    first->answer(0, dstest::resolveReferrals(77, {{dstest::ipx(second.address())}}));
    platform::requester::setCapture(true);
    uint32 entryId = 0;
    uint16 conn = 9;
    ASSERT_EQ(GLOBALRESOLVENAME(context_, 0x44, reinterpret_cast<const unicode*>(name.c_str()), &entryId, nullptr, &conn),
              NW_SUCCESS);
    // The call gets conn by address, so it is set back to 9 to give both calls the same start.
    conn = 9;
    ASSERT_EQ(GLOBALRESOLVENAME(context_, 0x44, reinterpret_cast<const unicode*>(name.c_str()), &entryId, nullptr, &conn),
              NW_SUCCESS);
    std::string text = decode("resolve_referrals");
    EXPECT_NE(text.find("Resolve Name"), std::string::npos) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

}  // namespace
