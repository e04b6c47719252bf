/*
 * Sends requests through NWDSREQUEST to a scripted server and checks what arrives there and what
 * comes back. A text profile decides which requester is resident, and NWCallsInit then records
 * what it finds in state words that steer later requests. The connection handle picks the path:
 * handle 1 goes through the shell, which gathers and scatters fragments in a staging buffer of
 * limited size, and handle 9 goes through the VLM requester. Tests common to both paths run once
 * for each, while the others cover the shell's limits and requests made before initialisation.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "client/requester/far_memory.h"
#include "ds_requester.h"
#include "dscodes.h"
#include "platform/requester/ipx_address.h"
#include "platform/requester/ncp_packet.h"
#include "support/case_names.h"
#include "support/machine_fixture.h"
#include "support/scripted_endpoint.h"

namespace {

using dstest::MachineTest;
using dstest::ScriptedEndpoint;
using platform::requester::formatIpxAddress;

constexpr uint16 kFunction = 104;
constexpr uint16 kShellConnection = 1;
constexpr uint16 kVlmConnection = 9;  // the same first slot as the VLM requester names it

// The profile gives connection 1 the address at which the tests' ScriptedEndpoint listens, so the
// two must keep using the same test address.
std::string station(const char* resident, const char* probe = "ANSWERS") {
    return std::string("Workstation\n  RESIDENT = ") + resident + "\n  VLM PROBE = " + probe +
           "\nConnection 1\n  SERVER = FS1\n  ADDRESS = " + formatIpxAddress(ScriptedEndpoint::testAddress(1)) + "\n";
}

// Buffers and their fragment descriptors, mapped for the length of a test.
struct Fragments {
    // The three members build on each other: the descriptors in list hold far addresses taken from
    // mapped, which maps the storage in buffers. Resizing a buffer after construction would leave
    // its descriptor pointing at old storage.
    std::vector<std::vector<uint8>> buffers;
    std::vector<nwreq::FarBuffer> mapped;
    std::vector<NCPFragment> list;

    Fragments(std::initializer_list<std::vector<uint8>> contents) : Fragments(std::vector<std::vector<uint8>>(contents)) {}
    explicit Fragments(std::vector<std::vector<uint8>> contents) : buffers(std::move(contents)) {
        // Iterates by reference, so that the stored buffers are mapped and not copies that vanish
        // after each turn.
        for (auto& b : buffers) {
            mapped.emplace_back(b.data(), b.size());
            list.push_back(NCPFragment{mapped.back().far(), static_cast<uint16>(b.size())});
        }
    }
    // Makes buffers of the given sizes filled with a recognisable byte, so that places the call
    // did not write can be told apart. The object is returned as a temporary and built directly in
    // the caller's variable, which keeps the mapped addresses right.
    static Fragments sized(std::initializer_list<std::size_t> sizes, uint8 fill = 0xEE) {
        std::vector<std::vector<uint8>> v;
        for (auto s : sizes) v.emplace_back(s, fill);
        return Fragments(std::move(v));
    }
    uint16 count() const { return static_cast<uint16>(list.size()); }
    NCPFragment* data() { return list.data(); }
};

class DsRequest : public dstest::MachineTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The station must be running before NWCallsInit, because detection happens once and later
    // calls return the first result.
    void SetUp() override {
        MachineTest::SetUp();
        startStation(station(GetParam()));
        ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    }
    // Both handles name the same first connection slot; the value decides which requester path
    // carries the request.
    uint16 handle() const { return std::string(GetParam()) == "SHELL" ? kShellConnection : kVlmConnection; }
    // As a member it is constructed before SetUp runs, so the server exists by the time the
    // station starts.
    ScriptedEndpoint server{ScriptedEndpoint::testAddress(1)};
};

TEST_P(DsRequest, GathersTheRequestAndScattersTheReply) {
    // The fragments of 3, 2 and 1 bytes must reach the server as one run of 6 bytes, in list
    // order.
    Fragments request{{0x02, 0xFF, 0xFF}, {0xFF, 0xFF}, {0xAB}};
    // The 7 reply bytes spread over the buffers as 2, 3 and 2, so the last buffer is half filled.
    Fragments reply = Fragments::sized({2, 3, 4});
    server.reply(0, {1, 2, 3, 4, 5, 6, 7});
    // Starts at a wrong value, so that a call that leaves the length alone is noticed.
    uint32 length = 99;
    ASSERT_EQ(NWDSREQUEST(handle(), kFunction, request.count(), request.data(), reply.count(), reply.data(), &length),
              NW_SUCCESS);
    EXPECT_EQ(length, 7u);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].function, kFunction);
    EXPECT_EQ(server.requests()[0].data, (std::vector<uint8>{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB}));
    EXPECT_EQ(reply.buffers[0], (std::vector<uint8>{1, 2}));
    EXPECT_EQ(reply.buffers[1], (std::vector<uint8>{3, 4, 5}));
    // The other two bytes of this buffer lie beyond the reply and are left unchecked, since this
    // test runs on both paths.
    EXPECT_EQ(reply.buffers[2][0], 6);
    EXPECT_EQ(reply.buffers[2][1], 7);
}

TEST_P(DsRequest, ServerCompletionCodeComesBackAs89xx) {
    Fragments request{{1, 2}};
    Fragments reply = Fragments::sized({8});
    server.reply(0x9C, {});
    uint32 length = 5;
    // The result is a signed 16-bit value, so codes from 0x8000 up are negative; the cast lets
    // them be compared as written. The server's code 0x9C appears in the low byte under 0x89.
    EXPECT_EQ(static_cast<uint16>(
                  NWDSREQUEST(handle(), kFunction, request.count(), request.data(), reply.count(), reply.data(), &length)),
              0x899C);
    EXPECT_EQ(length, 0u) << "the reply length is cleared first";
}

TEST_P(DsRequest, SilentServerEndsAsAFailureNotAHang) {
    Fragments request{{1}};
    Fragments reply = Fragments::sized({8});
    // No reply is scripted, so the request has to give up by itself. The null pointer shows that a
    // caller may leave out the reply length.
    EXPECT_EQ(static_cast<uint16>(NWDSREQUEST(handle(), kFunction, 1, request.data(), 1, reply.data(), nullptr)),
              0x8900 | platform::ncp::kNoAnswer);
}

INSTANTIATE_TEST_SUITE_P(BothRequesters, DsRequest, ::testing::Values("SHELL", "VLM"), dstest::NameByText{});

class ShellRequest : public dstest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        startStation(station("SHELL"));
        ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    }
    ScriptedEndpoint server{ScriptedEndpoint::testAddress(1)};
};

// Whole fragments are copied until the reply length is covered: after the first, 2 of 3 bytes are
// done; the second brings the count to 4 and copying stops. The fourth byte is therefore written
// although the server did not send it.
TEST_F(ShellRequest, ThreeBytesIntoThreeTwoByteFragmentsFillsTwo) {
    Fragments request{{1}, {2}};
    Fragments reply = Fragments::sized({2, 2, 2});
    server.reply(0, {0x10, 0x11, 0x12});
    uint32 length = 0;
    ASSERT_EQ(NWDSREQUEST(kShellConnection, kFunction, 2, request.data(), 3, reply.data(), &length), NW_SUCCESS);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(reply.buffers[0], (std::vector<uint8>{0x10, 0x11}));
    EXPECT_EQ(reply.buffers[1], (std::vector<uint8>{0x12, 0x00})) << "filled to its length from the staging buffer";
    EXPECT_EQ(reply.buffers[2], (std::vector<uint8>{0xEE, 0xEE})) << "copying stopped at the reply length";
}

TEST_F(ShellRequest, SingleFragmentsAreUsedInPlace) {
    Fragments request{std::vector<uint8>(600, 0x5A)};  // too big to stage, fine in place
    // The 580-byte reply is also above the 546-byte staging limit, so it shows that a single reply
    // fragment bypasses staging just as the request does.
    Fragments reply = Fragments::sized({600});
    server.reply(0, std::vector<uint8>(580, 0x33));
    uint32 length = 0;
    ASSERT_EQ(NWDSREQUEST(kShellConnection, kFunction, 1, request.data(), 1, reply.data(), &length), NW_SUCCESS);
    EXPECT_EQ(length, 580u);
    EXPECT_EQ(server.requests().at(0).data.size(), 600u);
}

// Holds the fragment sizes for each direction; the tests add up each list against the staging
// limit.
struct Oversize {
    std::vector<std::size_t> request;
    std::vector<std::size_t> reply;
    const char* why;
};

TEST_F(ShellRequest, StagingOverflowIsRefusedAndNothingIsSent) {
    // Each case exceeds the limit by one byte in one direction: 300 + 247 and 273 + 274 are both
    // 547. The other direction has a single small fragment, so it cannot cause the refusal.
    const Oversize cases[] = {
        {{300, 247}, {8}, "gathered request of 547 bytes"},
        {{8}, {273, 274}, "fragmented reply of 547 bytes"},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<uint8>> req, rep;
        for (auto s : c.request) req.emplace_back(s, 1);
        for (auto s : c.reply) rep.emplace_back(s, 0xEE);
        Fragments request(std::move(req)), reply(std::move(rep));
        EXPECT_EQ(NWDSREQUEST(kShellConnection, kFunction, request.count(), request.data(), reply.count(), reply.data(),
                              nullptr),
                  NWE_STAGING_OVERFLOW)
            << c.why;
        // The fill byte must survive in all reply buffers, as a refused request may not write to
        // them.
        for (auto& b : reply.buffers) EXPECT_EQ(b, std::vector<uint8>(b.size(), 0xEE)) << c.why;
    }
    EXPECT_TRUE(server.requests().empty());
    Fragments exact = Fragments::sized({273, 273});
    Fragments one{{1}};
    // The request that fits does reach the server, so it needs a scripted answer, or it would end
    // as unanswered.
    server.reply(0, {});
    EXPECT_EQ(NWDSREQUEST(kShellConnection, kFunction, 1, one.data(), 2, exact.data(), nullptr), NW_SUCCESS)
        << "546 bytes exactly still fit";
}

TEST_F(ShellRequest, ConnectionsNotInUseAndVlmHandlesAreRefused) {
    Fragments request{{1}};
    Fragments reply = Fragments::sized({4});
    EXPECT_EQ(NWDSREQUEST(2, kFunction, 1, request.data(), 1, reply.data(), nullptr), NWE_SHELL_CONN_NOT_IN_USE)
        << "slot 2 is empty";
    EXPECT_EQ(NWDSREQUEST(kVlmConnection, kFunction, 1, request.data(), 1, reply.data(), nullptr),
              NWE_SHELL_CONN_NOT_IN_USE)
        << "the in-use test asks the absent VLM requester";
    EXPECT_TRUE(server.requests().empty());
}

// The profile has a single connection, so the request must arrive at this server for the default
// to have been used.
TEST_F(ShellRequest, HandleZeroGoesToTheDefaultConnection) {
    Fragments request{{7}};
    Fragments reply = Fragments::sized({4});
    server.reply(0, {9});
    EXPECT_EQ(NWDSREQUEST(0, kFunction, 1, request.data(), 1, reply.data(), nullptr), NW_SUCCESS);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Before NWCallsInit the state words are all zero: the path is chosen by them as they stand, and only
// the VLM call starts detection by itself.
class BeforeInit : public dstest::MachineTest {
protected:
    // Sends one byte without any initialisation beforehand; each test starts its own station and
    // looks at the state words afterwards.
    int16 send(uint16 conn) { return NWDSREQUEST(conn, kFunction, 1, request.data(), 1, reply.data(), nullptr); }
    ScriptedEndpoint server{ScriptedEndpoint::testAddress(1)};
    Fragments request{{1}};
    Fragments reply = Fragments::sized({4});
};

TEST_F(BeforeInit, ShellOnlyWorkstationFollowsTheStateWordsAsTheyStand) {
    startStation(station("SHELL"));
    // The order of the two sends matters. The shell send must come first, while the state words
    // are still zero, because the VLM send runs detection and sets them.
    EXPECT_EQ(send(kShellConnection), NWE_SHELL_CONN_NOT_IN_USE) << "no shell is recorded yet";
    EXPECT_EQ(NWCallsIsInitialized, 0) << "the shell path starts no detection";
    EXPECT_EQ(send(kVlmConnection), NWE_REQUESTER_NOT_LOADED) << "the VLM call detects and finds no VLM requester";
    EXPECT_EQ(NWCallsIsInitialized, 1);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BeforeInit, VlmRequestDetectsAndIsSent) {
    startStation(station("VLM"));
    server.reply(0, {});
    // One call has to do both jobs: detect the requester, then send the request over it.
    EXPECT_EQ(send(kVlmConnection), NW_SUCCESS);
    EXPECT_EQ(server.requests().size(), 1u);
}

// With both requesters resident the VLM requester serves the shell interface, yet handle 1 still
// takes the shell path and keeps its staging limit: 3 * 200 = 600 bytes is above 546. The same
// fragments pass under handle 9.
TEST_F(MachineTest, BothRequestersStillSendShellHandlesThroughTheShell) {
    startStation(station("BOTH"));
    ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    ASSERT_EQ(NWShellIsLoaded, NW_SHELL_SERVED_BY_VLM);
    ScriptedEndpoint server(ScriptedEndpoint::testAddress(1));
    // Three fragments of 200: the shell path would refuse them, the VLM path carries them.
    Fragments request = Fragments::sized({200, 200, 200}, 1);
    Fragments reply = Fragments::sized({4});
    // One reply is enough for the two calls, because the first is refused before anything is sent.
    server.reply(0, {});
    EXPECT_EQ(NWDSREQUEST(kShellConnection, kFunction, 3, request.data(), 1, reply.data(), nullptr),
              NWE_STAGING_OVERFLOW);
    EXPECT_EQ(NWDSREQUEST(kVlmConnection, kFunction, 3, request.data(), 1, reply.data(), nullptr), NW_SUCCESS);
}

}  // namespace
