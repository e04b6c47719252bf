// The connection services against the resident requester built from workstation profiles.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "client/requester/far_memory.h"
#include "ds_requester.h"
#include "dscodes.h"
#include "platform/requester/ipx_address.h"
#include "platform/requester/requester_state.h"
#include "support/case_names.h"
#include "support/machine_fixture.h"
#include "support/scripted_endpoint.h"

namespace {

using dstest::ScriptedEndpoint;
namespace rq = platform::requester;

// Starts a station from a profile text, then calls the NW services and the raw VLM request against
// it and checks codes, handles and outputs. A profile section Connection n takes slot n of the
// table, which callers see as handle n + 8, so the expected handles 9 to 12 follow from the
// section numbers. Scripted endpoints play the servers that must answer. Many outputs start with
// odd values such as 0xABCD or 0xEE, so that a written result can be told from one left alone.
std::string addressOf(uint8 n) { return rq::formatIpxAddress(ScriptedEndpoint::testAddress(n)); }

// extra is appended as it stands, so it must hold whole setting lines, each ended by a line feed,
// or the section a caller appends next would run into it.
std::string connection(int n, const std::string& server, uint8 endpoint, const std::string& extra = "") {
    return "Connection " + std::to_string(n) + "\n  SERVER = " + server + "\n  ADDRESS = " + addressOf(endpoint) +
           "\n" + extra;
}

constexpr const char* kVlm = "Workstation\n  RESIDENT = VLM\n";

class Services : public dstest::MachineTest {
protected:
    void start(const std::string& rest) {
        startStation(std::string(kVlm) + rest);
        ASSERT_EQ(NWCallsInit(nullptr, nullptr), 0);
    }
};

struct ContextCase {
    const char* setting;
    uint16 size;
    int16 result;
    const char* text;
    const char* why;
};

class NameContext : public Services, public ::testing::WithParamInterface<ContextCase> {};

TEST_P(NameContext, FromTheProfile) {
    const ContextCase& c = GetParam();
    start(std::string("Requester\n") + c.setting + "\n");
    std::array<char, 516> buffer;
    buffer.fill('x');
    // The size counts the terminator: O=Org is 5 characters, so 6 succeeds and 5 is refused, with
    // not even a shortened name left in the buffer.
    EXPECT_EQ(NWGETDEFAULTNAMECONTEXT(c.size, buffer.data()), c.result) << c.why;
    if (c.result == 0) EXPECT_STREQ(buffer.data(), c.text) << c.why;
    else EXPECT_EQ(buffer[0], 'x') << "nothing written: " << c.why;
    EXPECT_EQ(buffer[c.size], 'x') << "nothing past the size given: " << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, NameContext,
    ::testing::Values(ContextCase{"  NAME CONTEXT = \"OU=Sales.O=Org\"", 255, 0, "OU=Sales.O=Org", "quoted"},
                      ContextCase{"  name context = O=Org", 255, 0, "O=Org", "unquoted, key in any case"},
                      ContextCase{"  PREFERRED SERVER = FS1", 255, 0, "", "none stated: empty, the caller's [Root]"},
                      ContextCase{"  NAME CONTEXT = \"O=Org\"", 6, 0, "O=Org", "exactly fits with its terminator"},
                      ContextCase{"  NAME CONTEXT = \"O=Org\"", 5, static_cast<int16>(rq::kVlmBufferTooSmall), "",
                                  "one byte short: refused"}),
    dstest::NameByWhy{});

struct PreferredCase {
    std::string profile;
    uint16 code;
    uint16 handle;
    const char* why;
};

class PreferredServer : public Services, public ::testing::WithParamInterface<PreferredCase> {};

TEST_P(PreferredServer, CodesAndHandle) {
    const PreferredCase& c = GetParam();
    start(c.profile);
    // A start value that is no expected handle: the 0 in the case without a directory connection
    // can only come from the call.
    uint16 handle = 0xABCD;
    EXPECT_EQ(static_cast<uint16>(NWGETPREFERREDDSSERVER(&handle)), c.code) << c.why;
    EXPECT_EQ(handle, c.handle) << c.why;
}

// 0x8855 still comes with a usable handle, that of the directory connection taken instead, while
// kVlmNoDirectoryServer comes with handle 0. In the second row FS9 matches neither FS2 nor FS3, so
// slot 2, the first directory connection, gives 2 + 8 = 10.
INSTANTIATE_TEST_SUITE_P(
    Profiles, PreferredServer,
    ::testing::Values(
        PreferredCase{"Requester\n  PREFERRED SERVER = fs2\n" + connection(1, "FS1", 1) +
                          connection(2, "FS2", 2),
                      0, 10, "the named server, matched without regard to case"},
        PreferredCase{"Requester\n  PREFERRED SERVER = FS9\n" + connection(2, "FS2", 2) +
                          connection(3, "FS3", 3),
                      0x8855, 10, "named but not attached: first directory connection"},
        PreferredCase{connection(1, "FS1", 1, "  DIRECTORY = NO\n") + connection(2, "FS2", 2), 0x8855, 10,
                      "none named; a bindery connection is passed over"},
        PreferredCase{"Requester\n  PREFERRED SERVER = FS1\n" +
                          connection(1, "FS1", 1, "  DIRECTORY = NO\n"),
                      rq::kVlmNoDirectoryServer, 0, "no directory connection at all"}),
    dstest::NameByWhy{});

struct NearestCase {
    std::string profile;
    int16 result;
    uint16 handle;
    const char* why;
};

class NearestServer : public Services, public ::testing::WithParamInterface<NearestCase> {};

TEST_P(NearestServer, ByDistance) {
    const NearestCase& c = GetParam();
    start(c.profile);
    uint16 handle = 0xABCD;
    EXPECT_EQ(NWGETNEARESTDIRECTORYSERVICE(&handle), c.result) << c.why;
    EXPECT_EQ(handle, c.handle) << c.why;
}

// Only directory connections compete, the smallest distance wins and a tie keeps the lower slot.
// Distances 3 and 1 in slots 1 and 3 give handle 11. In the bindery row slot 1 is nearer, 1
// against 4, but does not take part, so 10 is right. DISTANCE = two does not fall back to the
// default 1: the section is dropped.
INSTANTIATE_TEST_SUITE_P(
    Profiles, NearestServer,
    ::testing::Values(
        NearestCase{connection(1, "FS1", 1, "  DISTANCE = 2\n") + connection(2, "FS2", 2, "  DISTANCE = 2\n"), 0, 9,
                    "equal distances: the first found"},
        NearestCase{connection(1, "FS1", 1, "  DISTANCE = 3\n") + connection(3, "FS3", 3, "  DISTANCE = 1\n"), 0, 11,
                    "the smaller distance"},
        NearestCase{connection(1, "FS1", 1, "  DISTANCE = 5\n") + connection(2, "FS2", 2), 0, 10,
                    "no DISTANCE is distance 1"},
        NearestCase{connection(1, "FS1", 1, "  DISTANCE = 1\n  DIRECTORY = NO\n") +
                        connection(2, "FS2", 2, "  DISTANCE = 4\n"),
                    0, 10, "bindery connections do not count"},
        NearestCase{connection(1, "FS1", 1, "  DISTANCE = two\n"), NWE_NO_DS_CONNECTION, 0,
                    "a section with a value not understood is not attached"},
        NearestCase{"", NWE_NO_DS_CONNECTION, 0, "no connection"}),
    dstest::NameByWhy{});

TEST_F(Services, ConnectionInfoOfAProfileConnection) {
    start(connection(2, "FS2", 2, "  DISTANCE = 7\n  AUTHENTICATED = YES\n"));
    uint8 status = 0, flags = 0, serverFlags = 0, transport = 0;
    char name[NW_SERVER_NAME_SIZE];
    std::memset(name, 'x', sizeof name);
    uint32 length = 0;
    std::array<uint8, 12> address{};
    uint16 distance = 0, itemB = 0xABCD;
    ASSERT_EQ(NWDSGETCONNECTIONINFO(10, &status, &flags, &serverFlags, name, &transport, &length, address.data(),
                                    &distance, &itemB),
              0);
    EXPECT_EQ(status, rq::kStatusAttached);
    // With the bindery test's 0x06 and the new connection's 0x01, the value splits into bits: 0x01
    // for directory, 0x02 for bindery, 0x04 for authenticated; here 0x01 + 0x04.
    EXPECT_EQ(flags, 0x05) << "a directory connection the login authenticated";
    EXPECT_EQ(serverFlags, 0x01) << "licensed, not signing";
    EXPECT_STREQ(name, "FS2");
    EXPECT_EQ(transport, 1) << "IPX, stored as 21h";
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(address, ScriptedEndpoint::testAddress(2).bytes);
    EXPECT_EQ(distance, 7);
    EXPECT_EQ(itemB, 0) << "no NCP connection asked for yet";

    uint8 none = 0xEE;
    EXPECT_EQ(NWDSGETCONNECTIONINFO(12, &none, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              static_cast<int16>(rq::kVlmInvalidConnection));
    EXPECT_EQ(none, 0xEE);
}

TEST_F(Services, ConnectionFlagsOfABinderyConnection) {
    start(connection(1, "FS1", 1, "  DIRECTORY = NO\n  AUTHENTICATED = YES\n"));
    uint8 flags = 0;
    ASSERT_EQ(NWDSGETCONNECTIONINFO(9, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(flags, 0x06);
}

// An unknown tag is an error, but an offset beyond the end of a known entry is a successful read
// of 0 bytes.
TEST_F(Services, TaskDataStoreReadsWhatWasWritten) {
    start("");
    uint16 count = 0xFFFF;
    std::array<uint8, 16> buffer{};
    EXPECT_EQ(static_cast<uint16>(NWREADFROMTDS(0x110, 8, 0, buffer.data(), &count)), rq::kVlmNoSuchTag);
    EXPECT_EQ(count, 0) << "count 0 when the requester fails";

    const std::array<uint8, 8> key{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(NWWRITETOTDS(0x110, 8, 2039, key.data()), 0);
    // The write covered offsets 2039 to 2046, so from 2035 only 2047 - 2035 = 12 of the 16 bytes
    // asked exist. The key starts 4 bytes in, hence buffer[4] is 1.
    ASSERT_EQ(NWREADFROMTDS(0x110, 16, 2035, buffer.data(), &count), 0);
    EXPECT_EQ(count, 12) << "the entry ends at 2047";
    EXPECT_EQ(buffer[4], 1);
    EXPECT_EQ(buffer[0], 0) << "the gap before the write reads as zeros";
    ASSERT_EQ(NWREADFROMTDS(0x110, 8, 3000, buffer.data(), &count), 0);
    EXPECT_EQ(count, 0) << "past the end: nothing";
    // 2041 + 8 = 2049 passes the limit by one byte, so the write is refused although the entry
    // already exists.
    EXPECT_EQ(static_cast<uint16>(NWWRITETOTDS(0x110, 8, 2041, key.data())), rq::kVlmStoreFull)
        << "an entry may not pass 2048 bytes";
}

TEST_F(Services, SlotForAnAddressAlreadySetUpIsThatConnection) {
    start(connection(3, "FS3", 3));
    ScriptedEndpoint server(ScriptedEndpoint::testAddress(3));
    auto address = ScriptedEndpoint::testAddress(3).bytes;
    uint16 handle = 0;
    EXPECT_EQ(NWGETCONNECTIONIDFROMADDRESS(1, 12, address.data(), &handle), 0);
    EXPECT_EQ(handle, 11);
    handle = 0;
    EXPECT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, address.data(), &handle), 0);
    EXPECT_EQ(handle, 11);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Services, NewConnectionByAddressReachesTheServerAndIsReleased) {
    start(connection(1, "FS1", 1));
    ScriptedEndpoint server(ScriptedEndpoint::testAddress(5), 0x0123);
    auto address = ScriptedEndpoint::testAddress(5).bytes;
    uint16 handle = 0xABCD;
    // A pure lookup: it must not create a connection, and it writes 0 over the old handle.
    // NWDSGETCONNECTIONSLOT below makes one when the address is not in the table.
    EXPECT_NE(NWGETCONNECTIONIDFROMADDRESS(1, 12, address.data(), &handle), 0);
    EXPECT_EQ(handle, 0) << "no connection has that address yet";

    ASSERT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, address.data(), &handle), 0);
    EXPECT_EQ(handle, 10) << "the first free slot";
    EXPECT_EQ(NWDSCHANGERESOURCEONCONNECTION(handle, 5), 0);
    uint8 flags = 0, transport = 0;
    uint16 distance = 0, ncpConnection = 0;
    ASSERT_EQ(NWDSGETCONNECTIONINFO(handle, nullptr, &flags, nullptr, nullptr, &transport, nullptr, nullptr, &distance,
                                    &ncpConnection),
              0);
    EXPECT_EQ(flags, 0x01);
    EXPECT_EQ(transport, 1);
    EXPECT_EQ(distance, rq::kDistanceUnknown);
    EXPECT_EQ(ncpConnection, 0x0123) << "the create-service-connection answer";

    uint16 again = 0;
    EXPECT_EQ(NWGETCONNECTIONIDFROMADDRESS(1, 12, address.data(), &again), 0);
    EXPECT_EQ(again, handle) << "found again by address";
    EXPECT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, address.data(), &again), 0);
    EXPECT_EQ(again, handle) << "not made twice";

    std::array<uint8, 4> request{1, 2, 3, 4};
    std::array<uint8, 8> reply{};
    std::array<NCPFragment, 1> requestList{};
    std::array<NCPFragment, 1> replyList{};
    // The fragments hold far addresses, so both mappings must live until NWDSREQUEST has returned;
    // the fragment lengths, 4 and 8, match the arrays.
    nwreq::FarBuffer req(static_cast<const void*>(request.data()), request.size());
    nwreq::FarBuffer rep(reply.data(), reply.size());
    requestList[0] = NCPFragment{req.far(), 4};
    replyList[0] = NCPFragment{rep.far(), 8};
    server.reply(0, {9, 9});
    uint32 replyLength = 0;
    EXPECT_EQ(NWDSREQUEST(handle, 104, 1, requestList.data(), 1, replyList.data(), &replyLength), 0);
    // One entry, although setting up the slot had already reached the endpoint: the exchange that
    // creates the connection is not listed here.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].connection, 0x0123);

    // Function 6 releases the connection in CX. The address must go with the slot, or a later
    // lookup would return a dead handle.
    NWRegisterBlock regs{};
    regs.cx = handle;
    EXPECT_EQ(NWVLMREQUEST(0, 0x10, 6, &regs, 0), 0);
    EXPECT_EQ(NWISIDINUSE(handle), 0) << "released";
    EXPECT_NE(NWGETCONNECTIONIDFROMADDRESS(1, 12, address.data(), &again), 0);
}

TEST_F(Services, AnUnreachableServerLeavesNoConnection) {
    start("");
    auto address = ScriptedEndpoint::testAddress(6);
    rq::EndpointRegistration silent(address, [](std::span<const uint8>) { return std::vector<rq::Datagram>{}; });
    uint16 handle = 0xABCD;
    EXPECT_EQ(static_cast<uint16>(NWDSGETCONNECTIONSLOT(4, 1, 12, address.bytes.data(), &handle)), 0x89FF);
    EXPECT_EQ(handle, 0);
    // Handles 9 to 24 cover all 16 slots: a failed set-up must not leave one occupied, or repeated
    // attempts would use up the table.
    for (uint16 h = 9; h < 9 + 16; ++h) EXPECT_EQ(NWISIDINUSE(h), 0) << "handle " << h;
}

TEST_F(Services, AnnounceSetsUpAnAddressedConnection) {
    start(connection(4, "FS4", 4));
    ScriptedEndpoint server(ScriptedEndpoint::testAddress(4), 0x0042);
    NWRegisterBlock regs{};
    // Functions 8 and 7 of module 0x10 set and get one item of the connection in CX; the item
    // number is the high byte of BX, so 0x0D00 is item 0x0D, and DX carries the value.
    regs.cx = 12;
    regs.bx = 0x0D00;
    regs.dx = 0;
    ASSERT_EQ(NWVLMREQUEST(0, 0x10, 8, &regs, 0), 0) << "mark it not set up";
    auto address = ScriptedEndpoint::testAddress(4).bytes;
    uint16 handle = 0;
    // The address already belongs to slot 4, so the handle stays 12; with item 0x0D cleared, the
    // call now contacts the server as well.
    ASSERT_EQ(NWDSGETCONNECTIONSLOT(4, 1, 12, address.data(), &handle), 0);
    EXPECT_EQ(handle, 12);
    regs = NWRegisterBlock{};
    regs.cx = 12;
    regs.bx = 0x0D00;
    ASSERT_EQ(NWVLMREQUEST(0, 0x10, 7, &regs, 0), 0);
    EXPECT_NE(regs.dx, 0) << "set up by the announcement";
    regs = NWRegisterBlock{};
    regs.cx = 12;
    regs.bx = 0x0B00;
    ASSERT_EQ(NWVLMREQUEST(0, 0x10, 7, &regs, 0), 0);
    EXPECT_EQ(regs.dx, 0x0042) << "the server gave a service connection";
}

// A service told a length larger than what was mapped touches nothing outside the mapping.
struct ShortCase {
    uint16 module, function, bx, cx, dx, si;
    bool esdi;  // the short buffer goes in ES:DI, else DS:SI
    const char* why;
};

class ShortBuffer : public Services, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortBuffer, NeverOverrun) {
    const ShortCase& c = GetParam();
    start("Requester\n  NAME CONTEXT = \"OU=Engineering.O=Org\"\n" +
          connection(1, "A-RATHER-LONG-SERVER-NAME", 1));
    const std::array<uint8, 8> key{1, 2, 3, 4, 5, 6, 7, 8};
    // Gives the read case 8 bytes to deliver, so that it fails on the mapping and not on an
    // unknown tag. The 20-character name context and the 25-character server name do the same for
    // their cases.
    ASSERT_EQ(NWWRITETOTDS(0x110, 8, 0, key.data()), 0);
    std::array<uint8, 32> area;
    area.fill(0xEE);
    // Only the first 4 of 32 bytes are mapped. The other 28 belong to the test, so an overrun
    // shows as a changed byte instead of damaging unrelated memory.
    nwreq::FarBuffer mapped(area.data(), 4);
    NWRegisterBlock regs{};
    regs.bx = c.bx;
    regs.cx = c.cx;
    regs.dx = c.dx;
    regs.si = c.si;
    if (c.esdi) regs.es = mapped.segment();
    else regs.ds = mapped.segment();
    EXPECT_EQ(static_cast<uint16>(NWVLMREQUEST(0, c.module, c.function, &regs, 0x03)), rq::kVlmBadBuffer) << c.why;
    // Starts at byte 0: a refused service may not fill even the part that was mapped.
    for (std::size_t i = 0; i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE) << c.why << ", byte " << i;
}

// Under module 0x32, function 0x0C, BX picks the operation: 2 reads the task data store, with the
// length 8 in CX and the tag 0x110 in DX. For the address item BX is 0x1100, item 0x11, with
// handle 9 in CX and the length 12 in DX.
INSTANTIATE_TEST_SUITE_P(
    Services, ShortBuffer,
    ::testing::Values(ShortCase{0x32, 0x0C, 0, 255, 0, 0, true, "name context longer than the mapping"},
                      ShortCase{0x32, 0x0C, 2, 8, 0x110, 0, true, "task data store read of 8 into 4"},
                      ShortCase{0x32, 0x0C, 3, 8, 0x111, 0, false, "task data store write of 8 from 4"},
                      ShortCase{0x10, 0x0D, 0, 9, 0, 0, true, "server name longer than the mapping"},
                      ShortCase{0x10, 0x07, 0x1100, 9, 12, 0, true, "address item into 4 bytes"},
                      ShortCase{0x10, 0x0A, 0x1100, 0, 12, 0, true, "search by a 4-byte address"},
                      ShortCase{0x32, 0x06, 0, 0, 4, 0, false, "connect to a 4-byte address"},
                      ShortCase{0x32, 0x0C, 6, 0, 4, 0, false, "announce a 4-byte address"}),
    dstest::NameByWhy{});

TEST_F(Services, ItemsTheRequesterOwnsCannotBeSet) {
    start(connection(1, "FS1", 1));
    // Handle 9 is a live connection, so the refusal concerns the item alone. Item 0x0D, by
    // contrast, is set through the same function in the announce test.
    for (uint8 item : {uint8{0x0B}, uint8{0x11}, uint8{0x20}}) {
        NWRegisterBlock regs{};
        regs.cx = 9;
        regs.bx = static_cast<uint16>(item << 8);
        regs.dx = 1;
        EXPECT_EQ(static_cast<uint16>(NWVLMREQUEST(0, 0x10, 8, &regs, 0)), rq::kVlmNoSuchItem) << int(item);
    }
}

TEST_F(Services, TheTableFillsUp) {
    start("");
    NWRegisterBlock regs{};
    // Function 4 takes one slot per call, so the 17th finds none. A connection in the profile
    // would bring the failure one call earlier.
    for (int i = 0; i < 16; ++i) {
        regs = NWRegisterBlock{};
        ASSERT_EQ(NWVLMREQUEST(0, 0x10, 4, &regs, 0), 0);
    }
    regs = NWRegisterBlock{};
    EXPECT_EQ(static_cast<uint16>(NWVLMREQUEST(0, 0x10, 4, &regs, 0)), rq::kVlmNoFreeConnection);
}

}  // namespace
