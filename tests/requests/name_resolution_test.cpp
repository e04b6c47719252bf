/*
 * Checks how a name is resolved to an entry id and a connection, against scripted directory
 * servers that answer from queues. The request goes first to the connection recorded in the
 * context, or to a directory connection when that one will not do. The answer may be a local
 * entry, a remote entry on another server or a list of referrals, which are tried in order of cost
 * until one server gives a local entry. A success under the default flags records the connection
 * in the context, and that is where the next resolution starts.
 */
#include <gtest/gtest.h>

#include <string>

#include "ds_directory.h"
#include "ds_requests.h"
#include "dscodes.h"
#include "platform/far_heap.h"
#include "platform/requester/requester.h"
#include "requests/requests_fixture.h"

namespace {

using dstest::Address;
using dstest::Bytes;
using dstest::ScriptedDirectoryServer;
using dstest::ScriptedEndpoint;
using platform::requester::formatIpxAddress;

// Contains bit 0x20, with which the resolver picks the starting connection itself; 0x44 is the
// same value without that bit.
constexpr uint32 kVerifyFlags = 0x64;
// The VLM handle of the profile's first connection; connections 2 and 3 then have handles 10 and
// 11.
constexpr uint16 kFirst = 9;
const std::u16string kName = u"CN=Admin.O=Org";

// Builds one profile section. It ends with a line break, so a caller can append further settings
// to the same section.
std::string connection(int n, int server) {
    return "Connection " + std::to_string(n) + "\n  ADDRESS = " + formatIpxAddress(ScriptedEndpoint::testAddress(server)) +
           "\n";
}

// Starts a station under the VLM requester with two more servers beside the one the base fixture
// provides. The result fields are members, so a value set before a call goes in as the caller's
// connection and values from an earlier call stay until overwritten.
class Resolution : public dstest::DirectoryTest {
protected:
    void SetUp() override {
        DirectoryTest::SetUp();
        // The virtual call is made here and not in a constructor, so it reaches the override of a
        // derived fixture.
        start("VLM", extra());
        second = std::make_unique<ScriptedDirectoryServer>(ScriptedEndpoint::testAddress(2));
        third = std::make_unique<ScriptedDirectoryServer>(ScriptedEndpoint::testAddress(3));
    }
    virtual std::string extra() { return "Network\n  TICKS = 3\n"; }

    int16 resolve(uint32 flags = kVerifyFlags, const std::u16string& name = kName) {
        // The connection argument works both ways: it is read when the flags lack bit 0x20, and it
        // receives the connection that was used.
        return GLOBALRESOLVENAME(context_, flags, reinterpret_cast<const unicode*>(name.c_str()), &entryId, &serverError,
                                 &conn);
    }
    uint16 contextConnection() {
        uint16 c = 0;
        EXPECT_EQ(NWDSGETCONTEXT(context_, CTX_KEY_CONNECTION, &c), NW_SUCCESS);
        return c;
    }
    // The server a requester connection reaches.
    platform::requester::IpxAddress addressOf(uint16 handle) {
        auto* c = platform::requester::runningRequester()->connections.byVlmHandle(handle);
        // An unknown handle gives a default address, so the comparison in the test fails instead
        // of a null pointer being followed.
        return c ? c->address : platform::requester::IpxAddress{};
    }

    std::unique_ptr<ScriptedDirectoryServer> second, third;
    uint32 entryId = 0;
    int16 serverError = 0;
    uint16 conn = 0;
};

TEST_F(Resolution, LocalEntryOnTheStartingConnection) {
    first->answer(0, dstest::resolveLocal(5, first->address()));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    EXPECT_EQ(entryId, 5u);
    EXPECT_EQ(conn, kFirst);
    EXPECT_EQ(contextConnection(), kFirst);
    ASSERT_EQ(first->messages().size(), 1u);
    EXPECT_EQ(first->messages()[0].verb, 1u);
    auto request = dstest::parseResolve(first->messages()[0].data);
    EXPECT_TRUE(request.wellFormed);
    EXPECT_EQ(request.flags, kVerifyFlags);
    EXPECT_EQ(request.name, kName);
}

TEST_F(Resolution, NotFoundHandsOnTheServersCode) {
    first->answer(DSE_NO_SUCH_OBJECT, dstest::resolveNotFound(0xFFFFFDA7));
    EXPECT_EQ(resolve(), DSE_NO_SUCH_OBJECT);
    // The server's 0xFFFFFDA7 is -601 in 32 bits; cut to 16 bits it is 0xFDA7, still -601.
    EXPECT_EQ(static_cast<uint16>(serverError), 0xFDA7);
    first->answer(DSE_NO_SUCH_OBJECT, {});
    EXPECT_EQ(resolve(), DSE_NO_DATA) << "-601 with no reply data: the kind cannot be read";
}

TEST_F(Resolution, RemoteEntryMovesToTheSecondServer) {
    // A remote entry already carries its id and server address, so the resolver connects there
    // without asking again.
    first->answer(0, dstest::resolveRemote(42, second->address()));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    EXPECT_EQ(entryId, 42u);
    EXPECT_NE(conn, kFirst);
    EXPECT_EQ(addressOf(conn), second->address());
    EXPECT_EQ(contextConnection(), conn);

    // The next resolution starts where the last one ended.
    second->answer(0, dstest::resolveLocal(43, second->address()));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    // One message in total: the remote answer above sent none to this server, and the second
    // resolution went straight to it.
    EXPECT_EQ(second->messages().size(), 1u);
}

TEST_F(Resolution, SingleReferralWithAValidEntryIdNeedsNoFollowUp) {
    // A lone referral with a usable id is handled like a remote entry: the connection changes and
    // no further request is sent.
    first->answer(0, dstest::resolveReferrals(77, {{dstest::ipx(second->address())}}));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    EXPECT_EQ(entryId, 77u);
    EXPECT_EQ(addressOf(conn), second->address());
    EXPECT_EQ(contextConnection(), conn);
    EXPECT_TRUE(second->messages().empty());
}

TEST_F(Resolution, ReferralServerIsAskedWhenTheEntryIdIsNotValidThere) {
    // An id of 0xFFFFFFFF means the entry is not known on the referred server, so that server has
    // to resolve the name itself. The follow-up goes out with flags 0x41 instead of the caller's
    // 0x64.
    first->answer(0, dstest::resolveReferrals(0xFFFFFFFF, {{dstest::ipx(second->address())}}));
    second->answer(0, dstest::resolveLocal(88, second->address()));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    EXPECT_EQ(entryId, 88u);
    EXPECT_EQ(addressOf(conn), second->address());
    ASSERT_EQ(second->messages().size(), 1u);
    EXPECT_EQ(dstest::parseResolve(second->messages()[0].data).flags, 0x41u);
}

// Runs the failing referral answers one after another on the same context. Each case queues its
// reply at the first server, so the loop also depends on a failed resolution leaving the recorded
// connection where it was. Hand-built replies start with the reply kind; for kind 6 the fourth
// number is the referral count, so 0x8000 there is -32768 in 16 bits.
TEST_F(Resolution, ReferralFailuresAndOddAnswers) {
    const Address other{1, Bytes{1, 2, 3, 4}};
    struct Case {
        Bytes reply;
        std::vector<int32> secondAnswers;  // completion codes; 0 answers kind 1, 1 answers kind 2
        int16 result;
        const char* why;
    } cases[] = {
        {dstest::resolveReferrals(7, {}), {}, DSE_TOO_MANY_FRAGMENTS, "a referral list with no referrals"},
        {dstest::resolveReferrals(7, {{other}}), {}, DSE_NO_CONNECTABLE_SERVER, "no IPX address in any referral"},
        {dstest::resolveReferrals(0xFFFFFFFF, {{dstest::ipx(ScriptedEndpoint::testAddress(2))}}),
         {DSE_TRY_NEXT_REFERRAL}, DSE_NO_CONNECTABLE_SERVER, "the only referral says try the next"},
        {dstest::resolveReferrals(0xFFFFFFFF, {{dstest::ipx(ScriptedEndpoint::testAddress(2))}}), {1},
         DSE_UNEXPECTED_ANSWER, "a follow-up answer must be a local entry"},
        {dstest::MessageWriter().u32(6).u32(0).u32(7).u32(5000).done(), {}, DSE_NO_DATA,
         "more referrals than the reply holds"},
        {dstest::MessageWriter().u32(6).u32(0).u32(7).u32(0x8000).done(), {}, DSE_NO_CONNECTABLE_SERVER,
         "a count negative in 16 bits"},
        {dstest::MessageWriter().u32(6).u32(0).u32(7).u32(2).u32(1).u32(0).u32(12).done(), {}, DSE_NO_DATA,
         "an address cut short"},
        {dstest::MessageWriter().u32(9).done(), {}, DSE_UNEXPECTED_ANSWER, "no such reply kind"},
        {dstest::MessageWriter().u32(2).u32(1).done(), {}, DSE_NO_DATA, "a remote entry without its address"},
    };
    for (const auto& c : cases) {
        first->answer(0, c.reply);
        // The 1 is a marker of this table and not a code that is sent: it becomes a successful
        // reply naming a remote entry, which a follow-up may not return.
        for (int32 a : c.secondAnswers)
            second->answer(a == 1 ? 0 : a, a == 1 ? dstest::resolveRemote(1, first->address())
                                                  : dstest::resolveLocal(1, second->address()));
        EXPECT_EQ(resolve(), c.result) << c.why;
    }
}

TEST_F(Resolution, AMinus663ReferralGivesWayToTheNext) {
    // Both servers are three ticks away and unconnected, so they are tried in the order listed.
    // The count of one at the second server shows that it was asked before the third.
    first->answer(0, dstest::resolveReferrals(0xFFFFFFFF, {{dstest::ipx(second->address())},
                                                           {dstest::ipx(third->address())}}));
    second->answer(DSE_TRY_NEXT_REFERRAL, {});
    third->answer(0, dstest::resolveLocal(99, third->address()));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    EXPECT_EQ(entryId, 99u);
    EXPECT_EQ(addressOf(conn), third->address());
    EXPECT_EQ(contextConnection(), conn);
    EXPECT_EQ(second->messages().size(), 1u);
}

TEST_F(Resolution, ResolvingFromUnderAFailingHeapLeaksNothing) {
    // Taken after the fixture has started, so the count includes blocks that live for the whole
    // test.
    const std::size_t blocks = platform::farHeapStats().liveBlocks;  // the context's own
    for (uint64_t nth = 1; nth <= 4; ++nth) {
        first->answer(0, dstest::resolveReferrals(0xFFFFFFFF, {{dstest::ipx(second->address())},
                                                               {dstest::ipx(third->address())}}));
        second->answer(0, dstest::resolveLocal(1, second->address()));
        third->answer(0, dstest::resolveLocal(1, third->address()));
        platform::farHeapFailAt(nth);
        // How far the resolution gets depends on which allocation fails, and a run with fewer than
        // nth allocations may succeed. Both results are accepted; what must hold is that the block
        // count returns to its starting value.
        int16 rc = resolve();
        // Disarmed at once, so that a failure not yet used up cannot strike a later allocation.
        platform::farHeapFailAt(0);
        EXPECT_TRUE(rc == DSE_NO_MEMORY || rc == NW_SUCCESS) << nth << ": " << rc;
        EXPECT_EQ(platform::farHeapStats().liveBlocks, blocks) << nth;
    }
}

// With its zero, a name of 256 characters takes 514 bytes and one of 257 takes 516. Both requests
// are 548 bytes long, as they are when the shorter string is padded to a multiple of four. At 258
// characters the string needs 518 bytes and the request no longer fits, which is noticed before
// anything is sent.
TEST_F(Resolution, NameLengthLimitsOfTheRequestBlock) {
    first->answer(0, dstest::resolveLocal(1, first->address()));
    first->answer(0, dstest::resolveLocal(1, first->address()));
    ASSERT_EQ(resolve(kVerifyFlags, std::u16string(256, u'a')), NW_SUCCESS);
    ASSERT_EQ(resolve(kVerifyFlags, std::u16string(257, u'a')), NW_SUCCESS);
    EXPECT_EQ(first->messages()[0].data.size(), 548u);
    EXPECT_EQ(first->messages()[1].data.size(), 548u);
    EXPECT_EQ(first->messages()[1].packets, 2) << "548 bytes and the message header take two packets";
    EXPECT_EQ(resolve(kVerifyFlags, std::u16string(258, u'a')), DSE_NO_ROOM);
    EXPECT_EQ(first->messages().size(), 2u) << "nothing sent";
}

TEST_F(Resolution, CallersConnectionIsUsedWithoutBit20) {
    // Without bit 0x20 this value is an input, so it has to be set before the call.
    conn = kFirst;
    first->answer(0, dstest::resolveLocal(3, first->address()));
    ASSERT_EQ(resolve(0x44), NW_SUCCESS);
    EXPECT_EQ(conn, kFirst);
    EXPECT_EQ(contextConnection(), NDS_NO_CONNECTION) << "nothing chose a connection, nothing recorded";
}

// Referral order: near and connected first.
class ReferralOrder : public Resolution {
protected:
    std::string extra() override {
        // The DIRECTORY line belongs to connection 3 because it directly follows that section, so
        // the order of these pieces matters. Servers 1, 2 and 3 are left at the default of 3
        // ticks, server 4 is at 1 and server 5 has no route.
        return connection(2, 3) + connection(3, 6) + "  DIRECTORY = NO\nNetwork\n  TICKS = 3\n  ADDRESS " + formatIpxAddress(ScriptedEndpoint::testAddress(4)) +
               " = 1\n  NETWORK " + formatIpxAddress(ScriptedEndpoint::testAddress(5)).substr(0, 8) + " = NONE\n";
    }
};

TEST_F(ReferralOrder, AConnectedServerComesBeforeAnUnconnectedOneAtEqualTicks) {
    // The unconnected server is listed first, so list order alone would have chosen it.
    first->answer(0, dstest::resolveReferrals(0xFFFFFFFF, {{dstest::ipx(second->address())},
                                                           {dstest::ipx(third->address())}}));
    third->answer(0, dstest::resolveLocal(11, third->address()));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    EXPECT_EQ(conn, 10) << "connection 2 of the profile already reaches the third server";
    EXPECT_TRUE(second->messages().empty());
    ASSERT_EQ(third->messages().size(), 1u);
    EXPECT_EQ(dstest::parseResolve(third->messages()[0].data).flags, 0x41u);
}

TEST_F(ReferralOrder, NearerServersFirstAndServersWithoutARouteLast) {
    ScriptedDirectoryServer near(ScriptedEndpoint::testAddress(4)), unroutable(ScriptedEndpoint::testAddress(5));
    // Costs: unroutable FFFFFFFF, second 3 + 18, near 1 + 18; and a referral's last IPX address counts.
    first->answer(0, dstest::resolveReferrals(0xFFFFFFFF, {{dstest::ipx(unroutable.address())},
                                                           {dstest::ipx(unroutable.address()), dstest::ipx(second->address())},
                                                           {dstest::Address{1, Bytes{9}}, dstest::ipx(near.address())}}));
    near.answer(DSE_TRY_NEXT_REFERRAL, {});
    second->answer(DSE_TRY_NEXT_REFERRAL, {});
    unroutable.answer(0, dstest::resolveLocal(12, unroutable.address()));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    EXPECT_EQ(entryId, 12u);
    EXPECT_EQ(near.messages().size(), 1u);
    EXPECT_EQ(second->messages().size(), 1u);
    EXPECT_EQ(addressOf(conn), unroutable.address());
}

TEST_F(ReferralOrder, ARecordedConnectionThatLeftTheDirectoryIsReplaced) {
    // The handle is in use and reaches a server, so what rules it out is the missing directory
    // mark.
    uint16 recorded = 11;  // connection 3, not a directory connection
    ASSERT_EQ(NWDSSETCONTEXT(context_, CTX_KEY_CONNECTION, &recorded), NW_SUCCESS);
    first->answer(0, dstest::resolveLocal(1, first->address()));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    EXPECT_EQ(conn, kFirst) << "the nearest directory connection";
    EXPECT_EQ(contextConnection(), kFirst);
}

class WithoutIpx : public Resolution {
protected:
    std::string extra() override { return "Network\n  IPX = NONE\n"; }
};

TEST_F(WithoutIpx, ReferralsAreStillTried) {
    first->answer(0, dstest::resolveReferrals(0xFFFFFFFF, {{dstest::ipx(second->address())},
                                                           {dstest::ipx(third->address())}}));
    second->answer(0, dstest::resolveLocal(21, second->address()));
    // Both servers give the same id, because without tick counts the test leaves open which one is
    // asked first.
    third->answer(0, dstest::resolveLocal(21, third->address()));
    ASSERT_EQ(resolve(), NW_SUCCESS);
    EXPECT_EQ(entryId, 21u);
}

}  // namespace
